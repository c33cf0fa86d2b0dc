// One kind of printer that LPT1 can name: a device, FIFO or file, a raw print server, a CUPS
// queue. printer_port.cpp chooses the kind once, at open, by how LPT1's value starts; no
// other file knows which kinds exist. Each kind notes the cause of its failures with
// LinuxPrinter::noteFailure.
#pragma once

#include <cstdint>
#include <string_view>

#include "host.h"

namespace PrinterKind {

struct Operations {
    // What LPT1's value starts with to name this kind; empty for the kind of every other value.
    std::string_view prefix;
    // Opens the printer that the rest of LPT1's value names, within the deadline.
    Host::DeviceStatus (*open)(std::string_view rest, long deadlineMilliseconds);
    Host::DeviceStatus (*put)(uint8_t byte);
    // Every byte put since the last call is on its way to the printer.
    Host::DeviceStatus (*endStatement)();
    // Where the printer takes whole jobs: the bytes since the last job are printed.
    Host::DeviceStatus (*endJob)();
    // Sends what still waits and lets the printer go: Ok only once the printer has taken
    // every byte. After a failure nothing more is sent, and what the run left queued is
    // withdrawn.
    Host::DeviceStatus (*close)();
    // The end on a signal, from its handler: what waits goes out, with a short, bounded
    // wait. Async-signal-safe.
    void (*closeFromSignal)() noexcept;
    // The end on a signal, or of a run that failed already, where only the program itself
    // can carry it out (bytes that need more than a system call to go out, jobs to withdraw);
    // nullptr where closeFromSignal does it all.
    void (*closeForSignalEnd)();
};

}  // namespace PrinterKind
