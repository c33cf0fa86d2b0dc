/*
 * Two glyph tables, for the bytes below 32 and from 128 up, turn a byte into its code point, and
 * printable ASCII stands for itself. The way back is a binary search in a table sorted at compile
 * time from the upper glyphs. The UTF-8 encoder writes these code points into strings that the
 * caller owns, and the decoder reads one character per call. No state is kept between calls.
 */
#include "cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace Cp437 {
namespace {

// Eight glyphs a row, as the code page is laid out.
// clang-format off
// Glyphs of the bytes 0 to 31 (0 is shown as a blank).
constexpr std::array<char16_t, 32> lowGlyphs = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// Glyphs of the bytes 128 to 255.
constexpr std::array<char16_t, 128> highGlyphs = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

constexpr char16_t houseGlyph = u'\u2302';  // byte 127

// (code point, byte) for 127 to 255, sorted by code point, for typed UTF-8 characters.
constexpr auto reverseTable = [] {
    // Byte 127 and the 128 bytes above it make 129 entries, which is why highGlyphs[i] goes to
    // place i + 1.
    std::array<std::pair<char16_t, uint8_t>, 129> table{};
    table[0] = {houseGlyph, 127};
    for (std::size_t i = 0; i < highGlyphs.size(); ++i) table[i + 1] = {highGlyphs[i], static_cast<uint8_t>(128 + i)};
    // Pairs compare by code point first, the order the binary search in fromUnicode depends on.
    // Sorting in a constant expression needs C++20.
    std::sort(table.begin(), table.end());
    return table;
}();

}  // namespace

char32_t toUnicode(uint8_t byte) {
    if (byte < 32) return lowGlyphs[byte];
    if (byte < 127) return byte;
    if (byte == 127) return houseGlyph;
    return highGlyphs[byte - 128u];
}

int fromUnicode(char32_t codePoint) {
    // 0 and 127 go on to the search, match no entry and give -1: byte 127 is reached through
    // U+2302 only.
    if (codePoint >= 1 && codePoint < 127) return static_cast<int>(codePoint);
    // The key has 16 bits: without this test U+100E9 would be cut to U+00E9 and come back as byte
    // 130.
    if (codePoint > 0xFFFF) return -1;
    const auto key = static_cast<char16_t>(codePoint);
    const auto* found =
        std::lower_bound(reverseTable.begin(), reverseTable.end(), key,
                         [](const std::pair<char16_t, uint8_t>& entry, char16_t k) { return entry.first < k; });
    // The search stops at the first entry not below the key, which may be a greater one, so
    // equality is tested too.
    if (found == reverseTable.end() || found->first != key) return -1;
    return found->second;
}

void appendUtf8(std::string& out, char32_t codePoint) {
    const auto put = [&out](uint32_t value) { out.push_back(static_cast<char>(value)); };
    const auto cp = static_cast<uint32_t>(codePoint);
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go in the lead, the low six, 29 hex, in the second
        // byte.
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

char32_t printedCodePoint(uint8_t byte) { return byte < 32 || byte == 127 ? 0 : toUnicode(byte); }

std::string printedUtf8(uint8_t byte) {
    std::string out;
    // A code point of 0 means no print here; appending it would put a NUL byte in the string.
    if (const char32_t c = printedCodePoint(byte)) appendUtf8(out, c);
    return out;
}

Utf8Step decodeUtf8(const uint8_t* bytes, std::size_t count) {
    // The first byte is read before count is looked at, so count must be at least 1.
    const uint8_t lead = bytes[0];
    if (lead < 0x80) return {1, lead, false};
    std::size_t following = 0;
    uint32_t cp = 0;
    uint8_t low = 0x80, high = 0xBF;     // the range of the second byte: no overlong forms,
    if (lead >= 0xC2 && lead <= 0xDF) {  // no surrogates, nothing above U+10FFFF
        following = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        cp = lead & 0x0Fu;
        // E0 9F BF would spell U+07FF, which fits in two bytes; after ED, a second byte from A0 up
        // would give a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF start no character; the length of 1 lets the
        // caller step past them.
        return {1, -1, false};
    }
    for (std::size_t i = 1; i <= following; ++i) {
        // The bytes present have passed their range tests by now, so E2 96 alone is reported as
        // incomplete with length 2.
        if (i >= count) return {count, -1, true};
        const uint8_t b = bytes[i];
        // The length stops short of the offending byte, which may start a character: E2 41 gives
        // length 1, and the next call can read the 41 as A.
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {i, -1, false};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {following + 1, static_cast<int32_t>(cp), false};
}

void appendGlyph(std::string& out, uint8_t byte, bool utf8) {
    if (byte >= 32 && byte < 127) {
        out.push_back(static_cast<char>(byte));
    } else if (utf8) {
        appendUtf8(out, toUnicode(byte));
    } else {
        out.push_back(byte == 0 ? ' ' : '?');
    }
}

// Must take the same branches as appendGlyph, or the lengths no longer match what is appended. The
// glyphs are 16-bit values, so 3 is the largest result.
std::size_t glyphLength(uint8_t byte, bool utf8) {
    if ((byte >= 32 && byte < 127) || !utf8) return 1;
    const auto cp = static_cast<uint32_t>(toUnicode(byte));
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

}  // namespace Cp437
