// A printer reached by a path: a line printer device, a terminal line, a FIFO with a reader
// or an existing regular file, to which the bytes are appended.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

#include "host.h"
#include "printer_kind.h"

namespace PrinterDevice {

extern const PrinterKind::Operations kind;

// The device kind's writing and closing, for a kind that opens and sets up a terminal line
// itself (a serial line with its settings): from adoptTerminalLine on, `fd`, opened
// non-blocking, is the printer, written as a device is; `found`, the line's settings before
// the kind changed them, are put back at the close, however the program ends.
void adoptTerminalLine(int fd, const termios& found, long deadlineMilliseconds);
Host::DeviceStatus put(uint8_t byte);
// The printer's descriptor, -1 when none is open.
int descriptor();
Host::DeviceStatus closeConfirmed();
void letGo() noexcept;

// The device condition behind a write that failed with errno `error` (0 when the write
// made no progress rather than failing), given the printer's status register when its
// driver reports one, and whether the byte waited out the whole deadline.
Host::DeviceStatus classifyFailure(int error, std::optional<uint8_t> status, bool timedOut);

}  // namespace PrinterDevice
