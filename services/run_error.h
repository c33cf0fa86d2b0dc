// Run-time errors: their numbers and texts, the statement a report points at, and raise,
// which hands an error to the program end that start-up put in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "statement_place.h"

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

// Remembers the program statement now running; its location is what a report prints.
void enterStatement(StatementPlace where);
// The location of a statement as two 16-bit values; the same statement gives the
// same pair in every run of the same build.
struct Location {
    uint16_t segment;
    uint16_t offset;
};
Location locationOf(StatementPlace where);

// What raise hands an error to: the report or the break end, then the end of the program.
// It never returns. Set by start-up, so that the services need not know the program end.
using EndOfRun = void (*)(int numberOrBreak, StatementPlace failingStatement);
void setEndOfRun(EndOfRun end);

// Reports the error (or runs the break end) and ends the program.
[[noreturn]] void raise(int numberOrBreak);

}  // namespace RunError
