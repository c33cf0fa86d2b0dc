// What the Linux host knows of the printer's last failure, in words, and the clock its
// deadlines run on: a leaf that the device, the print server and the CUPS code all use,
// and whose failure cause the end of the run reads.
#pragma once

#include <string>
#include <string_view>

namespace LinuxPrinter {

// The printer named by LPT1, or the default /dev/lp0 when it is unset or empty.
const char* printerValue();

// Records why the printer failed, for Host::lastFailureCause: "LPT1=<value>: <why>".
void noteFailure(std::string_view why);

// The system's text for an error number, starting in small letters as it stands mid-sentence.
std::string errorWords(int error);

// Milliseconds of the monotonic clock. Async-signal-safe.
long monotonicMilliseconds() noexcept;

}  // namespace LinuxPrinter
