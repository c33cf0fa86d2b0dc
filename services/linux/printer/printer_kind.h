// One kind of printer that LPT1 can name: a device, FIFO or file, a raw print server, a CUPS
// queue. printer_port.cpp chooses the kind once, at open, by how LPT1's value starts; no
// other file knows which kinds exist. Each kind notes the cause of its failures with
// FailureNote::note.
#pragma once

#include <cstdint>
#include <string_view>

#include "host.h"

namespace PrinterKind {

struct Operations {
    // Opens the printer that LPT1's value names (after the kind's prefix), within the deadline.
    Host::DeviceStatus (*open)(std::string_view rest, long deadlineMilliseconds);
    Host::DeviceStatus (*put)(uint8_t byte);
    // Every byte put since the last call is on its way to the printer.
    Host::DeviceStatus (*endStatement)();
    // Where the printer takes whole jobs: the bytes since the last job are printed.
    Host::DeviceStatus (*endJob)();
    // Sends what still waits and lets the printer go: Ok only once the printer has taken
    // every byte. After a failure nothing more is sent, and what the run left queued is
    // withdrawn.
    Host::DeviceStatus (*closeConfirmed)();
    // Sends what still waits, with a short bounded wait, and lets the printer go, confirming
    // nothing: the end on an ending signal, which the program runs itself, and the end of a
    // run that failed already. After a failure of the printer nothing more is sent, and
    // what the run left queued is withdrawn.
    void (*closeUnconfirmed)();
    // Lets the printer go at once and sends nothing more (what the system has taken still
    // goes out): the end on a crash, or on an ending signal the program did not come to.
    // Async-signal-safe.
    void (*letGo)() noexcept;
    // Whether the end on an ending signal waits for the program's next look at the signals,
    // since the printer holds bytes that only the program sends: no byte is sent from a
    // signal handler, where it could go out a second time.
    bool endNeedsTheProgram;
};

// The step of a kind that has nothing to do there.
inline Host::DeviceStatus nothingWaits() { return Host::DeviceStatus::Ok; }

}  // namespace PrinterKind
