// "LPT1=socket://HOST[:PORT]": a raw print server reached over TCP.
//
// A print statement's bytes are gathered and go out in one send at its end, with Nagle's
// algorithm off, so a statement is one packet where it fits in one and never waits.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

namespace PrinterSocket {

// Connects within the deadline. Unavailable when refused, unreachable, unknown or silent.
Host::DeviceStatus open(const std::string& host, uint16_t port, long deadlineMilliseconds);
Host::DeviceStatus put(uint8_t byte);
// Sends what the statement gathered: NotReady when the server took no byte for the
// deadline, OtherError when it reset or closed the connection.
Host::DeviceStatus endStatement();
// Sends what still waits, then FIN, and waits a short, bounded time for the server to close.
void close();
// The same from a signal handler. Async-signal-safe.
void closeFromSignal() noexcept;
bool isOpen();

}  // namespace PrinterSocket
