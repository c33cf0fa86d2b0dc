// Run-time errors and the three ways a program ends: normal, error report, break.
#pragma once

#include <cstdint>
#include "statement_place.h"
#include <string_view>

namespace RunError {

constexpr int illegalFunctionCall = 5;
constexpr int overflow = 6;
constexpr int typeMismatch = 13;
constexpr int deviceTimeout = 24;
constexpr int deviceFault = 25;
constexpr int outOfPaper = 27;
constexpr int deviceIoError = 57;
constexpr int inputPastEnd = 62;
constexpr int deviceUnavailable = 68;
constexpr int permissionDenied = 70;
constexpr int diskNotReady = 71;
constexpr int diskMediaError = 72;
// Ctrl-C or Ctrl-Break at a line entry; never reported as a number.
constexpr int breakMark = 0x100;

// Exit status after a break.
constexpr int breakExitStatus = 130;

// The text of the report for an error number ("Unprintable error" when there is none).
std::string_view errorText(int number);

// The program's 8-character module name, as printed in reports.
void setModuleName(std::string_view eightCharacters);

// Remembers the program statement now running; its location is what a report prints.
void enterStatement(StatementPlace where);
// The location of a statement as two 16-bit values; the same statement gives the
// same pair in every run of the same build.
struct Location {
    uint16_t segment;
    uint16_t offset;
};
Location locationOf(StatementPlace where);

// Reports the error (or runs the break end) and ends the program.
[[noreturn]] void raise(int numberOrBreak);

// The last error reported, 0 while none is.
int currentErrorNumber();

}  // namespace RunError

// Start-up before a program's first statement: the "NO87" echo, the console taking over
// the screen, the printer channel prepared.
void startServices(std::string_view moduleName);

// The normal end of a program.
[[noreturn]] void endProgram();
// The break end; reached only through RunError::raise(RunError::breakMark).
[[noreturn]] void endOnBreak();

// The whole-number conversion: round to nearest, halves to even, into a signed 16-bit
// integer; RunError 6 when the rounded value does not fit.
int16_t wholeNumber(float value, StatementPlace where = StatementPlace::here());
