// A printer reached by a path: a line printer device, a terminal line, a FIFO with a reader
// or an existing regular file, to which the bytes are appended.
#pragma once

#include <cstdint>
#include <optional>

#include "host.h"
#include "printer_kind.h"

namespace PrinterDevice {

extern const PrinterKind::Operations kind;

// The device condition behind a write that failed with errno `error` (0 when the write
// made no progress rather than failing), given the printer's status register when its
// driver reports one, and whether the byte waited out the whole deadline.
Host::DeviceStatus classifyFailure(int error, std::optional<uint8_t> status, bool timedOut);

}  // namespace PrinterDevice
