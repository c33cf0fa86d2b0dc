/*
 * Walks the text from the front, copying each printable character whole and escaping anything else
 * one byte at a time, so that reading resumes at the very next byte. The result can be longer than
 * the input, up to four characters for a byte.
 */
#include "visible_text.h"

#include <cstdint>

namespace VisibleText {

namespace {

// The length of the printable UTF-8 character at the start of `rest`, 0 when it is none.
std::size_t printableCharacter(std::string_view rest) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(rest[i]); };
    // Reads the first byte unchecked, so rest must not be empty; the loop in of() sees to that.
    const uint8_t lead = byte(0);
    std::size_t length;
    uint32_t code;
    if (lead >= 0x20 && lead < 0x7f) return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (rest.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool c1Control = code >= 0x80 && code < 0xa0;
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    // C2 9B is well-formed but spells the control U+009B, so 0 is returned and both bytes end up
    // escaped, as \xc2\x9b.
    if (overlong || c1Control || surrogate || code > 0x10ffff) return 0;
    return length;
}

}  // namespace

std::string of(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Comes before the printable test, which would let a single backslash through and make a
        // typed \x0a look like an escaped line end.
        if (text.front() == '\\') {
            out += "\\\\";
            text.remove_prefix(1);
            continue;
        }
        if (const std::size_t n = printableCharacter(text); n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        const auto b = static_cast<uint8_t>(text.front());
        if (b == 0x1b) {
            out += "\\e";
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        text.remove_prefix(1);
    }
    return out;
}

}  // namespace VisibleText
