// The error numbers and texts, and raise, which every service calls. A leaf: the report
// and the ends that call the services back live in the program end.
#include "run_error.h"

#include "statement_place.h"

namespace RunError {

namespace {

struct ErrorText {
    int number;
    std::string_view text;
};

constexpr ErrorText errorTexts[] = {
    {illegalFunctionCall, "Illegal function call"},
    {overflow, "Overflow"},
    {typeMismatch, "Type mismatch"},
    {deviceTimeout, "Device timeout"},
    {deviceFault, "Device fault"},
    {outOfPaper, "Out of paper"},
    {deviceIoError, "Device I/O error"},
    {inputPastEnd, "Input past end"},
    {deviceUnavailable, "Device unavailable"},
    {permissionDenied, "Permission denied"},
    {diskNotReady, "Disk not ready"},
    {diskMediaError, "Disk-media error"},
};

StatementPlace currentStatement;
EndOfRun endOfRun = nullptr;

}  // namespace

std::string_view errorText(int number) {
    for (const ErrorText& entry : errorTexts)
        if (entry.number == number) return entry.text;
    return "Unprintable error";
}

void enterStatement(StatementPlace where) { currentStatement = where; }

Location locationOf(StatementPlace where) {
    // The segment names the source file, the offset its line: stable for a given build.
    std::string_view file = where.file;
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    uint32_t hash = 2166136261u;
    for (char c : file) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return Location{static_cast<uint16_t>(hash ^ (hash >> 16)), static_cast<uint16_t>(where.line)};
}

void setEndOfRun(EndOfRun end) { endOfRun = end; }

void raise(int numberOrBreak) {
    if (endOfRun) endOfRun(numberOrBreak, currentStatement);
    // Only an error raised before start-up gets here: there is no program to end cleanly.
    __builtin_trap();
}

}  // namespace RunError
