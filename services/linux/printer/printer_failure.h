// What the Linux host knows of the printer's last failure, in words, the printer deadline
// and the clock it runs on: a leaf that every printer kind uses, and whose failure cause
// the end of the run reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace LinuxPrinter {

// The printer named by LPT1, or the default /dev/lp0 when it is unset or empty.
const char* printerValue();

// Records why the printer failed, for Host::lastFailureCause: "LPT1=<value>: <why>", with
// control bytes shown as escapes, since a server or a file name may have sent them.
void noteFailure(std::string_view why);
// Adds what the close did about the failure: "...: <why>; <more>".
void addToFailure(std::string_view more);

// The system's text for an error number, starting in small letters as it stands mid-sentence.
std::string errorWords(int error);

// Milliseconds of the monotonic clock. Async-signal-safe.
long monotonicMilliseconds() noexcept;

// The no-progress deadline of every printer wait.
constexpr long defaultDeadlineMilliseconds = 20000;
constexpr long longestDeadlineMilliseconds = 3600000;
constexpr const char* deadlineVariable = "KORVANEX_PRINTER_TIMEOUT_MS";
// A value of KORVANEX_PRINTER_TIMEOUT_MS read as the deadline: the default when unset or
// empty, nothing when it is not a whole number of milliseconds from 1 to the longest.
std::optional<long> deadlineSetting(const char* text);
// The deadline in force. The command line has refused a setting that cannot be read.
long printerDeadline();

// What tells a long printer wait to stop early (an ending signal or a break waits for the
// program); nullptr: nothing does.
void setWaitInterruption(bool (*interrupted)());
bool waitInterrupted();

}  // namespace LinuxPrinter
