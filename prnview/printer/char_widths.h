// Character widths of the print modes, in units of 1/2160 inch.
#pragma once

#include <cstdint>

namespace CharWidths {

constexpr int32_t unitsPerInch = 2160;

// Fixed pitches: 10, 12, 17.14 (condensed 10) and 20 (condensed 12) characters per inch.
constexpr int32_t pica = unitsPerInch / 10;                // 216
constexpr int32_t elite = unitsPerInch / 12;               // 180
constexpr int32_t condensedPica = unitsPerInch * 7 / 120;  // 126: 7/120 inch, 17.14 cpi
constexpr int32_t condensedElite = unitsPerInch / 20;      // 108

// The proportional width of a character: a whole number of head dots at 120 per inch,
// as the printer's proportional table has them (12 dots is the 10-cpi cell).
int32_t proportional(uint8_t code);

}  // namespace CharWidths
