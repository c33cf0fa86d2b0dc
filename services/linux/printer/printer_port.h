// The printer port as the rest of the Linux host knows it: the end of the open printer on a
// signal. The Host printer operations themselves are defined in printer_port.cpp.
#pragma once

namespace PrinterPort {

// Lets the printer go at once, from a signal handler. Async-signal-safe.
void letGo() noexcept;
// Whether the end on an ending signal has to wait for the program: the printer holds bytes
// only the program sends. Async-signal-safe.
bool endNeedsTheProgram() noexcept;
// The end on an ending signal, run by the program: what waits goes out, unconfirmed.
void closeUnconfirmed();

}  // namespace PrinterPort
