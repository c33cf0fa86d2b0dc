// A printer used for one fuzz input after another. Started afresh, its buffers keep the
// room they have grown to: emptied, they are as new to the printer, which only reads what
// they hold, and growing them again for every input took a good part of the run. The
// escape sequence is left to start with no room: its bytes are read by index, and room past
// its end would hide a read beyond it from the address checks.
#pragma once

#include <cstdint>
#include <utility>

#include "interpreter.h"

namespace ReusedPrinter {

inline void restart(Interpreter::Printer& printer, int32_t sheetHeight) {
    auto line = std::move(printer.line);
    auto events = std::move(printer.events);
    auto warnings = std::move(printer.warnings);
    auto warned = std::move(printer.warned);
    Interpreter::start(printer, sheetHeight);
    line.clear();
    events.clear();
    warnings.clear();
    warned.clear();
    printer.line = std::move(line);
    printer.events = std::move(events);
    printer.warnings = std::move(warnings);
    printer.warned = std::move(warned);
}

// Run at the end of an input, so that it leaves nothing allocated but that room: what an
// input leaves makes the fuzzer run it again to look for a leak.
inline void release(Interpreter::Printer& printer) { restart(printer, printer.sheetHeight); }

}  // namespace ReusedPrinter
