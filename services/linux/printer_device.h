// The printer device on Linux, as far as the rest of the Linux host needs to know it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host.h"

namespace LinuxPrinter {

// The no-progress deadline: 20 s, or the milliseconds in KORVANEX_PRINTER_TIMEOUT_MS.
long deadlineFromEnvironment();

// Closes the printer descriptor (restoring the driver's flags) from a signal handler.
// Async-signal-safe.
void closeFromSignal() noexcept;

// The end on SIGTERM or SIGHUP, run by the program itself: what waits for the printer
// goes out, without waiting for it to print.
void closeForSignalEnd();

// The device condition behind a write that failed with errno `error` (0 when the write
// made no progress rather than failing), given the printer's status register when its
// driver reports one, and whether the byte waited out the whole deadline.
Host::DeviceStatus classifyFailure(int error, std::optional<uint8_t> status, bool timedOut);

}  // namespace LinuxPrinter
