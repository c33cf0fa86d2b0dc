// The no-progress deadline of every printer wait, set by KORVANEX_PRINTER_TIMEOUT_MS.
#pragma once

#include <optional>

namespace PrinterDeadline {

constexpr long defaultMilliseconds = 20000;
constexpr long longestMilliseconds = 3600000;
constexpr const char* variable = "KORVANEX_PRINTER_TIMEOUT_MS";

// A value of the variable read as the deadline: the default when unset or empty, as for
// LPT1; nothing when it is not a whole number of milliseconds from 1 to the longest.
std::optional<long> setting(const char* text);
// The deadline in force. The command line has refused a setting that cannot be read.
long inForce();

}  // namespace PrinterDeadline
