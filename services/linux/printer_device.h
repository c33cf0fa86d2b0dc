// The printer device on Linux, as far as the rest of the Linux host needs to know it.
#pragma once

namespace LinuxPrinter {

// Closes the printer descriptor (restoring the driver's flags) from a signal handler.
// Async-signal-safe.
void closeFromSignal() noexcept;

}  // namespace LinuxPrinter
