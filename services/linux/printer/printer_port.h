// The printer port as the rest of the Linux host knows it: the signal side of the printer
// kinds. The Host printer operations themselves are defined in printer_port.cpp.
#pragma once

namespace PrinterPort {

// Closes the printer from a signal handler. Async-signal-safe.
void closeFromSignal() noexcept;
// Whether the end on an ending signal has to be left to the program: the printer holds
// bytes only the program can send. Async-signal-safe.
bool endIsLeftToTheProgram() noexcept;
// The end on an ending signal, run by the program itself.
void closeForSignalEnd();

}  // namespace PrinterPort
