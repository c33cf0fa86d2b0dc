// The glyphs of the sheet being printed, kept until the sheet is drawn. Strikes of one glyph
// on one spot beyond the first few add no ink that shows, so they are not kept: however often
// a line is overstruck, or however many lines land on one spot, the sheet stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interpreter.h"

namespace SheetGlyphs {

// The strikes of one glyph on one spot that are drawn; more look the same.
constexpr uint8_t strikesDrawn = 4;

// Distinct glyphs a sheet keeps before they are drawn ahead (see RenderJob): ten times the
// densest ordinary page, in either look.
constexpr size_t distinctLimit = 100000;

// The strikes of each glyph met, in one open-addressed array that is kept from sheet to sheet:
// emptying it starts a new generation instead of freeing an entry per glyph.
class StrikeCounts {
public:
    // The strikes counted for the glyph, 0 when it is new (it is then counted as met).
    uint8_t& of(const Interpreter::Glyph& glyph);
    size_t size() const { return used; }
    void clear();

private:
    struct Slot {
        Interpreter::Glyph glyph;
        uint32_t generation;  // the slot is in use when it is the table's
        uint8_t strikes;
    };
    void grow();
    std::vector<Slot> slots;
    uint32_t generation = 1;
    size_t used = 0;
};

struct Sheet {
    std::vector<Interpreter::Glyph> glyphs;  // in the order printed, as they are to be drawn
    // A sheet printed line by line, each glyph on a later spot than the last (see spotOf),
    // has no glyph twice, so nothing needs counting. Counting starts with the first glyph
    // that comes back (an overstrike, a line printed again, a reverse feed).
    bool inOrder = true;
    StrikeCounts strikes;  // while not in order
};

// add for a sheet that is not, or no longer, in order.
void addCounted(Sheet& sheet, const Interpreter::Glyph& glyph);

// A glyph's spot on its sheet as one number, its line before its column: no two spots share one.
inline uint64_t spotOf(const Interpreter::Glyph& g) { return uint64_t(uint32_t(g.y)) << 32 | uint32_t(g.x); }

// Called for every glyph printed: the sheet in order is kept without a look-up.
inline void add(Sheet& sheet, const Interpreter::Glyph& glyph) {
    if (sheet.inOrder && (sheet.glyphs.empty() ||
                          (glyph.sheet == sheet.glyphs.back().sheet && spotOf(glyph) > spotOf(sheet.glyphs.back())))) {
        sheet.glyphs.push_back(glyph);
        return;
    }
    addCounted(sheet, glyph);
}

// How many different glyphs the sheet holds.
inline size_t distinct(const Sheet& sheet) { return sheet.inOrder ? sheet.glyphs.size() : sheet.strikes.size(); }

void clear(Sheet& sheet);

}  // namespace SheetGlyphs
