// A TCP connection to a host and port within a time limit, and why there is none: the
// raw print server's connection, and the cause a CUPS server that cannot be reached gets.
#pragma once

#include <cstdint>
#include <string>

namespace TcpConnect {

struct Attempt {
    int descriptor = -1;        // non-blocking, close-on-exec; -1 when none was made
    int error = 0;              // the last address's reason when none was made (ETIMEDOUT: no answer)
    std::string lookupFailure;  // the name service's words when the host has no address
};

// Tries every address of `host` in turn until one takes the connection or `until` (on the
// monotonic clock, in milliseconds) has come.
Attempt to(const std::string& host, uint16_t port, long until);

// Why there is no connection, in words: "no answer within N ms" for a time-out.
std::string failure(const Attempt& attempt, long deadlineMilliseconds);

}  // namespace TcpConnect
