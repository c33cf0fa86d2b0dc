// A simulated host for tests: a 25-row cell grid, a scripted key queue, a captured
// printer byte stream with injectable device faults, and a recorded process end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace SimHost {

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 7;
};

// The process end, thrown by Host::endProcess so that a test gets control back.
struct ProcessEnded {
    int status;
};

// Screen.
extern int columns;
extern bool monochrome;
extern Cell cells[Host::screenRows][80];
extern int cursorRow;
extern int cursorColumn;
// The rows the host wrote, cleared or scrolled since a test last set this to 0: bit r - 1
// for row r. Lets a check look only at the rows that changed.
extern uint32_t rowsChanged;
extern Host::CursorShape cursorShape;
extern int bellCount;
extern int modeSetCount;
extern int presentCount;
// Cursor shape seen by each readKey call, oldest first.
extern std::deque<Host::CursorShape> shapesAtKeyWait;

// Keyboard. An empty queue reads as the end of input.
extern std::deque<Host::Key> keys;
extern int discardCount;
// Called by readKey before it takes a key; lets a test act "while the program waits".
extern std::function<void()> onKeyWait;

// Printer.
extern std::string printerBytes;
extern Host::DeviceStatus openStatus;
extern std::optional<std::size_t> failingByteIndex;  // fails the write of this byte
extern Host::DeviceStatus failingStatus;
extern int openCount;
extern int closeCount;
extern int unconfirmedCloses;  // of closeCount, those at the end of a run that failed already
extern bool printerIsOpen;
// Printer bytes counted at each end of a print statement, oldest first.
extern std::vector<std::size_t> statementEnds;
// The jobs that endPrinterJob (or the close) made: the bytes since the previous job.
extern std::vector<std::string> printerJobs;
// Makes endPrinterJob fail with this status when it has bytes to send.
extern std::optional<Host::DeviceStatus> failingJobStatus;
// Makes the close fail with this status: a printer that never confirms the last bytes.
extern std::optional<Host::DeviceStatus> failingCloseStatus;
// What Host::lastFailureCause answers.
extern std::string failureCause;
// What Host::surveyPrinters answers, and the path it was last asked about.
extern Host::PrinterSurvey survey;
extern std::string surveyedPath;

// Process.
extern std::string consoleOutput;  // everything written by Host::writeConsole
extern bool inputIsConsole;
extern bool outputIsConsole;
extern std::map<std::string, std::string> environment;
extern int pauseCount;
extern std::optional<int> exitStatus;
extern std::string endMessage;  // what Host::setEndMessage was given

// Back to a fresh machine: blank 80 (or 40) column screen, no keys, no printer output.
void reset(int startColumns = 80);

// Queues the bytes of a text as typed characters; "\r" is Enter.
void type(std::string_view text);
void press(Host::Key key);

// The characters of screen row r (1..25), all columns of the current width.
std::string row(int r);
// Row r without its trailing blanks.
std::string trimmedRow(int r);

// Runs a program body to its end; returns the exit status.
int runToEnd(const std::function<void()>& body);

}  // namespace SimHost
