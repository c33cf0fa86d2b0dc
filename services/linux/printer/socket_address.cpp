/*
 * Splits HOST[:PORT] into the host and whatever follows it, then checks both; a failed check only
 * clears `valid`, so callers must look at that before using the rest.
 */
#include "socket_address.h"

#include <charconv>

namespace SocketAddress {

Address parse(std::string_view rest) {
    Address address;
    std::string_view host;
    std::string_view afterHost;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            address.valid = false;
            return address;
        }
        host = rest.substr(1, close - 1);
        afterHost = rest.substr(close + 1);
    } else {
        // The first colon ends the host, so a bare IPv6 address is refused: "::1" leaves an empty
        // host, "fe80::1" leaves ":1" as the port text.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (host.empty() || host.find_first_of("/[]") != std::string_view::npos) address.valid = false;
    if (!afterHost.empty()) {
        const std::string_view digits = afterHost.substr(1);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops at the first character that is no digit, so "91x" is caught by `end`
        // falling short.
        if (afterHost[0] != ':' || digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            port == 0 || port > 65535)
            address.valid = false;
        else address.port = static_cast<uint16_t>(port);
    }
    address.host = host;
    return address;
}

}  // namespace SocketAddress
