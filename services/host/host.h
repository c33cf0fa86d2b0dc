// The host seam: every operation the services need from the machine they run on.
// The real programs link the Linux host (terminal, keyboard, printer device, process);
// the tests link a simulated host. Nothing above this seam knows which one it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Host {

// Prepares the host before anything else runs: terminal modes, signal handling.
void startHost();

// ---- Text screen -------------------------------------------------------------------

constexpr int screenRows = 25;

struct VideoState {
    int columns;       // 40 or 80
    bool monochrome;   // only 80 columns exist
    int cursorRow;     // 1..25
    int cursorColumn;  // 1..columns
};

enum class CursorShape : uint8_t { Hidden, Underline, Block, HostDefault };

VideoState readVideoState();
// Sets a 40 or 80-column, 25-row text mode: all cells blank in attribute 7, cursor at 1,1.
void setTextMode(int columns);
// Writes count characters with one attribute into consecutive cells of one row.
void writeCells(int row, int column, const uint8_t* chars, int count, uint8_t attribute);
// Rows 1 to 24 move up by one; row 24 becomes blank in the attribute; row 25 stays.
void scrollTextWindow(uint8_t attribute);
void setCursorPosition(int row, int column);
void setCursorShape(CursorShape shape);
void bell();
// The console has just ended a screen line (used where the screen is a plain text stream).
void noteLineEnd();
// Everything written so far reaches the user before this returns.
void presentScreen();

// ---- Keyboard ----------------------------------------------------------------------

enum class NamedKey : uint8_t {
    None,  // a plain character; see Key::character
    Backspace,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    CtrlLeft,
    CtrlRight,
    CtrlHome,
    CtrlEnd,
    CtrlPageUp,
    CtrlPageDown,
    ShiftTab,
    Function,       // F1..F12, number in Key::character
    Alt,            // Alt with a letter or digit, the letter or digit in Key::character
    NullCharacter,  // Ctrl-2
    OtherKey,       // anything else that gives no character
    CtrlBreak,
    EndOfInput,  // redirected input is exhausted, or the terminal is gone
};

struct Key {
    NamedKey name = NamedKey::None;
    uint8_t character = 0;

    static constexpr Key of(uint8_t c) { return Key{NamedKey::None, c}; }
    static constexpr Key named(NamedKey n, uint8_t detail = 0) { return Key{n, detail}; }
    friend constexpr bool operator==(Key, Key) = default;
};

Key readKey();  // waits for one key
bool keyWaiting();
void discardKeys();

// ---- Console byte output (reports, "*Break*", the start-up echo) ------------------

// Writes bytes to standard output at the host cursor, teletype fashion.
void writeConsole(const uint8_t* bytes, std::size_t count);

// ---- Printer -----------------------------------------------------------------------

// The host's classes of device condition.
enum class DeviceStatus : uint8_t {
    Ok,
    Unavailable,  // cannot open, not a device, not installed; a refused write
    NotReady,
    WriteFault,
    OutOfPaper,
    WriteProtect,
    UnknownUnit,
    OtherError,
};

DeviceStatus openPrinter();
DeviceStatus writePrinterByte(uint8_t byte);
// The end of a print statement: every byte written since the last call is on its way to
// the printer when this returns Ok (a host may gather a statement's bytes into one write).
DeviceStatus endPrinterStatement();
// Called before each key wait: where the printer takes whole jobs, the bytes since the last
// job go out as one job, and this returns once the printer has printed it or failed. Ok at
// once when nothing waits or the printer takes a plain byte stream.
DeviceStatus endPrinterJob();
// Sends what is still waiting, as endPrinterJob does, waits until the printer has taken
// every byte, then lets the printer go. Ok only when it has taken them all. After a failure
// nothing more is sent, and what the run left waiting at the printer is withdrawn.
DeviceStatus closePrinter();
// The end of a run that has failed already (a break, a report): what waits goes out as at
// the end on a signal, with a short bounded wait, and nothing is confirmed. The bytes sent
// still reach a printer that takes them after the program is gone.
void closePrinterUnconfirmed();

// Why the last failing host operation failed, in words, e.g.
// "LPT1=/dev/usb/lp0: no space left on device"; empty when the host does not know.
std::string_view lastFailureCause();

// ---- The printers this machine can reach (--printers) -------------------------------

enum class PrinterSource : uint8_t { UsbPrinter, ParallelPort, SerialPort, CupsQueue, PrintServer };

// What stands between this user and printing to a printer found.
enum class PrinterHindrance : uint8_t {
    NotInGroup,        // the device's group may write to it, and the user is not in that group
    GroupNotInEffect,  // the user is in the device's group, but not yet in this login
    OwnerOnly,         // only its owner may write to it, or nobody
    NothingBehind,     // the device is there, and no printer answers behind it
    QueueStopped,
    QueueOffline,
    QueueOutOfPaper,
    QueueRefusesJobs,  // the queue does not accept jobs
};

struct FoundPrinter {
    PrinterSource source = PrinterSource::UsbPrinter;
    std::string value;                         // the exact LPT1 value that prints to it
    std::string description;                   // maker and model, the queue's description, ...
    std::vector<std::string> aliases;          // other names of the same printer, e.g. /dev/ttyUSB0
    bool isDefault = false;                    // the CUPS default destination
    std::string group;                         // the device's group, for the permission hindrances
    std::string serverWords;                   // a queue's state message, as the server gives it
    std::vector<PrinterHindrance> hindrances;  // none: this user can print to it now
};

// What a value of LPT1 that names a path finds there.
enum class PathFound : uint8_t { NoPath, Nothing, RegularFile, Fifo, Directory, OtherDevice, Unreadable };

struct PrinterSurvey {
    std::vector<FoundPrinter> printers;
    std::vector<std::string> notes;          // a source skipped, silent or failing, and why
    PathFound lpt1Path = PathFound::NoPath;  // what LPT1's path is, for a value of a path kind
    std::string lpt1RealPath;                // the same path with its links followed, when it is there
    bool cupsListed = false;                 // the CUPS server answered with its queues
};

// Looks for printers, without opening anything for writing or sending a byte, each source
// within its own deadline, about two seconds in all; and says what is at `lpt1Path`, the
// path LPT1 names (NoPath when it is empty).
PrinterSurvey surveyPrinters(std::string_view lpt1Path);

// ---- Process -----------------------------------------------------------------------

bool standardInputIsConsole();
bool standardOutputIsConsole();
// Value of an environment variable, or nullptr when it is not set.
const char* environmentValue(const char* name);
// The short pause before the key wait of an error report.
void shortPause();
// The report (or "*Break*") the program ends with, for a host that takes the screen away at
// the end: it shows it once more after the screen is given back.
void setEndMessage(std::string_view text);
// Puts the terminal (or whatever stands for it) back as found; then ends the process.
[[noreturn]] void endProcess(int exitStatus);

}  // namespace Host
