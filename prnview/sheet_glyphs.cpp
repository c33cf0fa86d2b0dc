/*
 * Stores the glyphs of a sheet in print order and counts equal ones in a hash map, so that
 * repeated strikes stop adding to the list.
 */
#include "sheet_glyphs.h"

namespace SheetGlyphs {

size_t GlyphHash::operator()(const Interpreter::Glyph& g) const {
    uint64_t h = g.code;
    for (const uint64_t part : {uint64_t(uint32_t(g.x)), uint64_t(uint32_t(g.y)), uint64_t(uint32_t(g.width)),
                                uint64_t(g.pitch) << 8 | g.styles, uint64_t(uint32_t(g.sheet))}) {
        h = (h ^ part) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    return static_cast<size_t>(h);
}

void add(Sheet& sheet, const Interpreter::Glyph& glyph) {
    // A new glyph starts at 0, so strikes one to four are stored and a fifth is dropped.
    uint8_t& strikes = sheet.strikes[glyph];
    if (strikes >= strikesDrawn) return;
    ++strikes;
    sheet.glyphs.push_back(glyph);
}

size_t distinct(const Sheet& sheet) { return sheet.strikes.size(); }

void clear(Sheet& sheet) {
    sheet.glyphs.clear();
    sheet.strikes.clear();
}

}  // namespace SheetGlyphs
