/*
 * Lets a whole program run inside a test: the Host functions work on plain variables in namespace
 * SimHost, which tests set beforehand and inspect afterwards. Keys come from a queue, screen
 * output lands in a cell grid, and printer bytes collect in one string that is cut into jobs. A
 * test calls reset first, then queues keys and sets faults, then hands the program to runToEnd,
 * which gets control back when endProcess throws. The state is global and has no lock, so tests
 * share one machine and must use it from one thread at a time.
 */
#include "sim_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace SimHost {

int columns = 80;
bool monochrome = false;
Cell cells[Host::screenRows][80];
int cursorRow = 1;
int cursorColumn = 1;
uint32_t rowsChanged = 0;
Host::CursorShape cursorShape = Host::CursorShape::HostDefault;
int bellCount = 0;
int modeSetCount = 0;
int presentCount = 0;
std::deque<Host::CursorShape> shapesAtKeyWait;

std::deque<Host::Key> keys;
int discardCount = 0;
std::function<void()> onKeyWait;

std::string printerBytes;
Host::DeviceStatus openStatus = Host::DeviceStatus::Ok;
std::optional<std::size_t> failingByteIndex;
Host::DeviceStatus failingStatus = Host::DeviceStatus::OtherError;
int openCount = 0;
int closeCount = 0;
int unconfirmedCloses = 0;
bool printerIsOpen = false;
std::vector<std::size_t> statementEnds;
std::vector<std::string> printerJobs;
std::optional<Host::DeviceStatus> failingJobStatus;
std::optional<Host::DeviceStatus> failingCloseStatus;
std::string failureCause;
Host::PrinterSurvey survey;
std::string surveyedPath;

std::string consoleOutput;
bool inputIsConsole = true;
bool outputIsConsole = true;
std::map<std::string, std::string> environment;
int pauseCount = 0;
std::optional<int> exitStatus;
std::string endMessage;

namespace {

// Index in printerBytes of the first byte that belongs to no job yet.
std::size_t jobStart = 0;

// One bit per row, row 1 lowest: 25 rows give the low 25 bits.
constexpr uint32_t allRows = (uint32_t{1} << Host::screenRows) - 1;
const Cell blankScreen[Host::screenRows][80]{};

void blankAll() {
    std::memcpy(cells, blankScreen, sizeof cells);
    rowsChanged = allRows;
}

// Moves rows 2 to lastRow up by one and blanks lastRow; rows below stay. With 24, 23 rows move and
// bits 0 to 23 are marked. The ranges overlap, hence memmove.
void scrollRows(int lastRow) {
    rowsChanged |= (uint32_t{1} << lastRow) - 1;
    std::memmove(cells[0], cells[1], sizeof cells[0] * static_cast<std::size_t>(lastRow - 1));
    std::fill(std::begin(cells[lastRow - 1]), std::end(cells[lastRow - 1]), Cell{});
}

}  // namespace

// Also drops the key hook, the queued keys and the injected faults, so a test must set those after
// this call.
void reset(int startColumns) {
    columns = startColumns;
    monochrome = false;
    blankAll();
    cursorRow = 1;
    cursorColumn = 1;
    cursorShape = Host::CursorShape::HostDefault;
    bellCount = modeSetCount = presentCount = 0;
    shapesAtKeyWait.clear();
    keys.clear();
    discardCount = 0;
    onKeyWait = nullptr;
    printerBytes.clear();
    jobStart = 0;
    openStatus = Host::DeviceStatus::Ok;
    failingByteIndex.reset();
    failingStatus = Host::DeviceStatus::OtherError;
    openCount = closeCount = unconfirmedCloses = 0;
    printerIsOpen = false;
    statementEnds.clear();
    printerJobs.clear();
    failingJobStatus.reset();
    failingCloseStatus.reset();
    failureCause.clear();
    survey = {};
    surveyedPath.clear();
    consoleOutput.clear();
    inputIsConsole = outputIsConsole = true;
    environment.clear();
    pauseCount = 0;
    exitStatus.reset();
    endMessage.clear();
}

void type(std::string_view text) {
    // The cast keeps bytes above 127 from turning negative where char is signed.
    for (char c : text) keys.push_back(Host::Key::of(static_cast<uint8_t>(c)));
}

void press(Host::Key key) { keys.push_back(key); }

std::string row(int r) {
    std::string s;
    for (int c = 0; c < columns; ++c) s.push_back(static_cast<char>(cells[r - 1][c].character));
    return s;
}

std::string trimmedRow(int r) {
    std::string s = row(r);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Only ProcessEnded is caught; any other exception passes through to the test.
int runToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProcessEnded& end) {
        return end.status;
    }
    return -1;  // the body returned without ending the process
}

}  // namespace SimHost

using namespace SimHost;

namespace Host {

void startHost() {}

VideoState readVideoState() { return VideoState{columns, monochrome, cursorRow, cursorColumn}; }

// Blanks the screen and counts a mode set even when the width stays the same.
void setTextMode(int newColumns) {
    columns = newColumns;
    blankAll();
    cursorRow = cursorColumn = 1;
    ++modeSetCount;
}

void writeCells(int r, int c, const uint8_t* chars, int count, uint8_t attribute) {
    // The last column written is c - 1 + count: at 40 columns, two cells from column 39 fit and
    // three abort the test run.
    if (r < 1 || r > screenRows || c < 1 || c - 1 + count > columns) std::abort();
    for (int i = 0; i < count; ++i) cells[r - 1][c - 1 + i] = Cell{chars[i], attribute};
    rowsChanged |= uint32_t{1} << (r - 1);
}

void scrollTextWindow(uint8_t attribute) {
    scrollRows(24);
    // The row scrolled in has the default attribute, so the caller's is put on it. Row 25 lies
    // outside this window.
    for (auto& cell : cells[23]) cell.attribute = attribute;
}

void setCursorPosition(int r, int c) {
    cursorRow = r;
    cursorColumn = c;
}

void setCursorShape(CursorShape shape) { cursorShape = shape; }
void bell() { ++bellCount; }
void noteLineEnd() {}
void presentScreen() { ++presentCount; }

Key readKey() {
    shapesAtKeyWait.push_back(cursorShape);
    // The hook comes before the queue is looked at, so a key it adds can be returned by this same
    // call, and it runs even when no key is left.
    if (onKeyWait) onKeyWait();
    if (keys.empty()) return Key::named(NamedKey::EndOfInput);
    Key k = keys.front();
    keys.pop_front();
    return k;
}

bool keyWaiting() { return !keys.empty(); }

void discardKeys() {
    keys.clear();
    ++discardCount;
}

// Keeps the raw bytes and also draws them. Apart from 13 and 10, each byte takes a cell, control
// codes included.
void writeConsole(const uint8_t* bytes, std::size_t count) {
    consoleOutput.append(reinterpret_cast<const char*>(bytes), count);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (b == 13) {
            cursorColumn = 1;
        } else if (b == 10) {
            if (cursorRow == screenRows) scrollRows(screenRows);
            else ++cursorRow;
        } else {
            // The wrap waits for the next drawn byte: after 80 characters on an 80-column row the
            // cursor column is 81, and a 13 then still returns to the start of the same row.
            if (cursorColumn > columns) {
                cursorColumn = 1;
                if (cursorRow == screenRows) scrollRows(screenRows);
                else ++cursorRow;
            }
            cells[cursorRow - 1][cursorColumn - 1] = Cell{b, 7};
            rowsChanged |= uint32_t{1} << (cursorRow - 1);
            ++cursorColumn;
        }
    }
}

DeviceStatus openPrinter() {
    ++openCount;
    if (openStatus == DeviceStatus::Ok) printerIsOpen = true;
    return openStatus;
}

DeviceStatus writePrinterByte(uint8_t byte) {
    if (!printerIsOpen) std::abort();
    // The size is the index of the byte about to be written. With 3, bytes 0 to 2 are kept and the
    // fourth write fails; as that byte is not stored, a retry fails too.
    if (failingByteIndex && printerBytes.size() == *failingByteIndex) return failingStatus;
    printerBytes.push_back(static_cast<char>(byte));
    return DeviceStatus::Ok;
}

DeviceStatus endPrinterStatement() {
    if (!printerIsOpen) std::abort();
    statementEnds.push_back(printerBytes.size());
    return DeviceStatus::Ok;
}

DeviceStatus endPrinterJob() {
    if (!printerIsOpen) std::abort();
    jobStart = std::min(jobStart, printerBytes.size());  // a test may have cleared the bytes
    // Tested before the injected failure, so a job without bytes succeeds and is not recorded.
    if (jobStart == printerBytes.size()) return DeviceStatus::Ok;
    // jobStart stays where it is, so the bytes remain pending for a later job.
    if (failingJobStatus) return *failingJobStatus;
    printerJobs.push_back(printerBytes.substr(jobStart));
    jobStart = printerBytes.size();
    return DeviceStatus::Ok;
}

DeviceStatus closePrinter() {
    ++closeCount;
    DeviceStatus status = DeviceStatus::Ok;
    // Bytes still pending become a last job, unless a job failure is injected; then no job is
    // tried here and that status is not reported by the close.
    if (printerIsOpen && !failingJobStatus) status = endPrinterJob();
    if (printerIsOpen && status == DeviceStatus::Ok && failingCloseStatus) status = *failingCloseStatus;
    printerIsOpen = false;
    return status;
}

// Adds to both counters and drops the status of the close.
void closePrinterUnconfirmed() {
    ++unconfirmedCloses;
    closePrinter();
}

std::string_view lastFailureCause() { return failureCause; }

PrinterSurvey surveyPrinters(std::string_view lpt1Path) {
    SimHost::surveyedPath = lpt1Path;
    return SimHost::survey;
}

bool standardInputIsConsole() { return inputIsConsole; }
bool standardOutputIsConsole() { return outputIsConsole; }

const char* environmentValue(const char* name) {
    auto it = environment.find(name);
    // An unset name gives null, while one set to empty text gives a pointer to an empty string.
    // The pointer refers into the map, so it lasts until that entry is changed or removed.
    return it == environment.end() ? nullptr : it->second.c_str();
}

void shortPause() { ++pauseCount; }

void setEndMessage(std::string_view text) { endMessage = text; }

void endProcess(int status) {
    // Recorded before the throw, so a test can still read it after the stack has unwound.
    exitStatus = status;
    throw ProcessEnded{status};
}

}  // namespace Host
