// The PC character set (code page 437) against Unicode, and UTF-8. One table for the
// programs' terminal and for the virtual printer's paper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Cp437 {

// The code point of the glyph a screen byte shows. Byte 0 shows as a blank.
char32_t toUnicode(uint8_t byte);

// The byte whose glyph is this code point, as far as it can be typed: ASCII 1 to 126 and
// 127 to 255; -1 for a code point outside the character set. The glyphs of the control bytes
// (U+263A for 1 and so on) are not mapped back, so that a pasted symbol never acts as an
// editing key.
int fromUnicode(char32_t codePoint);

void appendUtf8(std::string& out, char32_t codePoint);

// The code point a printer prints for the byte: 0 for the control bytes 0 to 31 and 127,
// which print nothing.
char32_t printedCodePoint(uint8_t byte);

// The UTF-8 form of printedCodePoint; empty for the control bytes.
std::string printedUtf8(uint8_t byte);

// One step of reading UTF-8: the length of the character at the start of the bytes and its
// code point, or -1 for an invalid byte (length 1 then, or the valid part before a broken
// continuation). `incomplete`: the bytes end inside a character that may still be valid.
struct Utf8Step {
    std::size_t length;
    int32_t codePoint;
    bool incomplete;
};
Utf8Step decodeUtf8(const uint8_t* bytes, std::size_t count);

// The bytes that show a screen byte on the terminal: its glyph in UTF-8, or without a UTF-8
// locale printable ASCII as it is and everything else as "?" (0 as a blank).
void appendGlyph(std::string& out, uint8_t byte, bool utf8);
// How many bytes appendGlyph appends for the byte.
std::size_t glyphLength(uint8_t byte, bool utf8);

}  // namespace Cp437
