// The printer device on Linux, as far as the rest of the Linux host needs to know it.
#pragma once

#include <cstdint>
#include <optional>

#include "host.h"

namespace LinuxPrinter {

// Closes the printer descriptor (restoring the driver's flags) from a signal handler.
// Async-signal-safe.
void closeFromSignal() noexcept;

// The device condition behind a write that failed with errno `error` (0 when the write
// made no progress rather than failing), given the printer's status register when its
// driver reports one, and whether the byte waited out the whole deadline.
Host::DeviceStatus classifyFailure(int error, std::optional<uint8_t> status, bool timedOut);

}  // namespace LinuxPrinter
