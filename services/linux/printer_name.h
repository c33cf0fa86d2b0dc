// What the value of LPT1 names: a path (a device, FIFO or file), a raw print server
// "socket://HOST[:PORT]", or a CUPS queue "cups:QUEUE" ("cups:" for the default one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace PrinterName {

enum class Kind : uint8_t { Path, Socket, Cups };

constexpr uint16_t defaultSocketPort = 9100;

struct Target {
    Kind kind = Kind::Path;
    bool valid = true;     // false: a socket address that cannot be read
    std::string host;      // socket: a name or an address, without the brackets of IPv6
    uint16_t port = defaultSocketPort;
    std::string queue;     // cups: empty for the default destination
};

Target parse(std::string_view value);

}  // namespace PrinterName
