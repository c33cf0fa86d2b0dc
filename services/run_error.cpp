// The error report, the break end and the normal end, shared by both programs.
#include "run_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "console.h"
#include "host.h"
#include "printer_channel.h"

namespace RunError {

namespace {

struct ErrorText {
    int number;
    std::string_view text;
};

constexpr std::array<ErrorText, 12> errorTexts{{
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
}};

std::array<char, 8> moduleNameField{'K', 'O', 'R', 'V', 'A', 'N', 'E', 'X'};
StatementPlace currentStatement;
int errorNumber = 0;
bool ending = false;

void writeText(std::string_view text) {
    Host::writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

constexpr std::string_view lineEndBytes = "\r\n";

// Common end: close the printer, wait for a key after a failure, restore the screen, exit.
[[noreturn]] void endTheProgram(int exitStatus) {
    ending = true;
    PrinterChannel::close();
    if (errorNumber != 0 && Host::standardInputIsConsole() && Host::standardOutputIsConsole()) {
        writeText(lineEndBytes);
        writeText("Hit any key to return to system");
        Host::shortPause();
        Host::discardKeys();
        Host::readKey();
        writeText(lineEndBytes);
    }
    Console::restoreStartMode();
    Host::endProcess(exitStatus);
}

void placeHostCursorAtConsoleCursor() {
    Host::setCursorPosition(Console::cursorRow, std::min(Console::cursorColumn, Console::screenWidth));
}

}  // namespace

std::string_view errorText(int number) {
    for (const ErrorText& entry : errorTexts)
        if (entry.number == number) return entry.text;
    return "Unprintable error";
}

void setModuleName(std::string_view eightCharacters) {
    moduleNameField.fill(' ');
    std::copy_n(eightCharacters.begin(), std::min<std::size_t>(8, eightCharacters.size()), moduleNameField.begin());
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

int currentErrorNumber() { return errorNumber; }

void raise(int numberOrBreak) {
    if (ending) Host::endProcess(numberOrBreak == breakMark ? breakExitStatus : numberOrBreak);
    if (numberOrBreak == breakMark) endOnBreak();

    errorNumber = numberOrBreak;
    placeHostCursorAtConsoleCursor();
    const Location at = locationOf(currentStatement);
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", at.segment, at.offset);
    std::string report;
    report.append(lineEndBytes).append(errorText(numberOrBreak));
    report.append(" in ").append("module ").append(moduleNameField.data(), moduleNameField.size());
    report.append(" at address ").append(address).append(lineEndBytes);
    writeText(report);
    endTheProgram(numberOrBreak);
}

}  // namespace RunError

void startServices(std::string_view moduleName) {
    Host::startHost();
    RunError::ending = false;
    RunError::errorNumber = 0;
    RunError::setModuleName(moduleName);
    if (const char* value = Host::environmentValue("NO87")) {
        std::string_view text = value;
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        if (!text.empty()) {
            RunError::writeText(text);
            RunError::writeText(RunError::lineEndBytes);
        }
    }
    Console::takeOver();
    PrinterChannel::prepare();
}

void endProgram() {
    RunError::errorNumber = 0;
    RunError::endTheProgram(0);
}

void endOnBreak() {
    Host::discardKeys();
    RunError::errorNumber = RunError::breakMark;
    RunError::writeText("*Break*");
    RunError::endTheProgram(RunError::breakExitStatus);
}

int16_t wholeNumber(float value, StatementPlace where) {
    RunError::enterStatement(where);
    const double rounded = std::nearbyint(static_cast<double>(value));
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) RunError::raise(RunError::overflow);
    return static_cast<int16_t>(rounded);
}
