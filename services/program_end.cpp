// Start-up, the error report, the break end and the normal end, shared by both programs.
#include "program_end.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "console.h"
#include "host.h"
#include "printer_channel.h"
#include "run_error.h"

namespace {

std::array<char, 8> moduleNameField{'K', 'O', 'R', 'V', 'A', 'N', 'E', 'X'};
int errorNumber = 0;
bool ending = false;

constexpr std::string_view lineEndBytes = "\r\n";

void writeText(std::string_view text) {
    Host::writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void setModuleName(std::string_view eightCharacters) {
    moduleNameField.fill(' ');
    std::copy_n(eightCharacters.begin(), std::min<std::size_t>(8, eightCharacters.size()), moduleNameField.begin());
}

// Common end: close the printer, wait for a key after a failure, restore the screen, exit.
// After a failure the status is already set: the printer is not waited for to confirm.
[[noreturn]] void endTheProgram(int exitStatus) {
    ending = true;
    if (errorNumber != 0) PrinterChannel::closeAfterFailure();
    else PrinterChannel::close();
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

[[noreturn]] void report(int number, StatementPlace failingStatement) {
    errorNumber = number;
    Console::handCursorToHost();
    const RunError::Location at = RunError::locationOf(failingStatement);
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", at.segment, at.offset);
    std::string text;
    text.append(lineEndBytes).append(RunError::errorText(number));
    text.append(" in ").append("module ").append(moduleNameField.data(), moduleNameField.size());
    text.append(" at address ").append(address);
    Host::setEndMessage(std::string_view(text).substr(lineEndBytes.size()));
    text.append(lineEndBytes);
    writeText(text);
    endTheProgram(number);
}

// What RunError::raise hands an error to.
void endOfRun(int numberOrBreak, StatementPlace failingStatement) {
    // An error while the program is already ending (the printer's close, the key wait)
    // ends the process at once.
    if (ending) Host::endProcess(numberOrBreak == RunError::breakMark ? RunError::breakExitStatus : numberOrBreak);
    if (numberOrBreak == RunError::breakMark) endOnBreak();
    report(numberOrBreak, failingStatement);
}

}  // namespace

void startServices(std::string_view moduleName) {
    RunError::setEndOfRun(endOfRun);
    Host::startHost();
    ending = false;
    errorNumber = 0;
    setModuleName(moduleName);
    if (const char* value = Host::environmentValue("NO87")) {
        std::string_view text = value;
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        if (!text.empty()) {
            writeText(text);
            writeText(lineEndBytes);
        }
    }
    Console::takeOver();
    PrinterChannel::prepare();
}

void endProgram() {
    errorNumber = 0;
    // A run has ended well only once the printer has every byte; if it has not, this is
    // the end of a failure, reported at the statement the program was at.
    if (const int failure = PrinterChannel::close(); failure != 0) RunError::raise(failure);
    endTheProgram(0);
}

void endOnBreak() {
    Host::discardKeys();
    errorNumber = RunError::breakMark;
    writeText("*Break*");
    Host::setEndMessage("*Break*");
    endTheProgram(RunError::breakExitStatus);
}

int currentErrorNumber() { return errorNumber; }
