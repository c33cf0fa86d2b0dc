// The PC character set (code page 437): the glyph a printer byte stands for.
#pragma once

#include <cstdint>
#include <string>

namespace Cp437 {

// The Unicode code point printed for the byte; 0 for the control bytes 0-31 and 127,
// which print nothing.
char32_t codePoint(uint8_t byte);

// The UTF-8 form of the byte's glyph; empty for the control bytes.
std::string utf8(uint8_t byte);

}  // namespace Cp437
