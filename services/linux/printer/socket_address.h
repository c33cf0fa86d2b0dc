// The address of a raw print server as LPT1 writes it after "socket://": HOST[:PORT],
// HOST being a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace SocketAddress {

constexpr uint16_t defaultPort = 9100;

struct Address {
    bool valid = true;  // false: an address that cannot be read
    std::string host;   // a name or an address, without the brackets of IPv6
    uint16_t port = defaultPort;
};

Address parse(std::string_view hostAndPort);

}  // namespace SocketAddress
