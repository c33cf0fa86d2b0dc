/*
 * Sorts a printer value by its prefix into a socket address, a CUPS queue or, failing both, a
 * path. Nothing is opened or looked up here, and only a socket address can come back invalid.
 */
#include "printer_name.h"

#include <charconv>

namespace PrinterName {

namespace {

constexpr std::string_view socketPrefix = "socket://";
constexpr std::string_view cupsPrefix = "cups:";

// HOST[:PORT], HOST being a name, an IPv4 address or an IPv6 address in brackets.
Target parseSocket(std::string_view rest) {
    Target target;
    // Set before any check, so a malformed address stays a socket target with `valid` false and is
    // not taken for a path.
    target.kind = Kind::Socket;
    std::string_view host;
    std::string_view afterHost;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            target.valid = false;
            return target;
        }
        host = rest.substr(1, close - 1);
        afterHost = rest.substr(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (host.empty() || host.find_first_of("/[]") != std::string_view::npos) target.valid = false;
    if (!afterHost.empty()) {
        const std::string_view digits = afterHost.substr(1);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The port must be digits to the very end, from 1 to 65535: `:`, `:0`, `:91x` and `:70000`
        // fail, and `port` then keeps its default.
        if (afterHost[0] != ':' || digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            port == 0 || port > 65535)
            target.valid = false;
        else
            target.port = static_cast<uint16_t>(port);
    }
    target.host = host;
    return target;
}

}  // namespace

Target parse(std::string_view value) {
    if (value.starts_with(socketPrefix)) return parseSocket(value.substr(socketPrefix.size()));
    if (value.starts_with(cupsPrefix)) {
        Target target;
        target.kind = Kind::Cups;
        target.queue = value.substr(cupsPrefix.size());
        return target;
    }
    // An empty value ends here too. The result does not carry the path's text, only its kind.
    return Target{};
}

}  // namespace PrinterName
