// The glyphs of the sheet being printed, kept until the sheet is drawn. Strikes of one glyph
// on one spot beyond the first few add no ink that shows, so they are not kept: however often
// a line is overstruck, or however many lines land on one spot, the sheet stays small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "interpreter.h"

namespace SheetGlyphs {

// The strikes of one glyph on one spot that are drawn; more look the same.
constexpr uint8_t strikesDrawn = 4;

// Distinct glyphs a sheet keeps before they are drawn ahead (see RenderJob): ten times the
// densest ordinary page; in the dot look, where each glyph is a path of dots, about one.
constexpr size_t distinctLimit = 100000;
constexpr size_t distinctLimitForDots = 10000;

struct GlyphHash {
    size_t operator()(const Interpreter::Glyph& g) const;
};

struct Sheet {
    std::vector<Interpreter::Glyph> glyphs;  // in the order printed, as they are to be drawn
    std::unordered_map<Interpreter::Glyph, uint8_t, GlyphHash> strikes;
};

void add(Sheet& sheet, const Interpreter::Glyph& glyph);

// How many different glyphs the sheet holds.
size_t distinct(const Sheet& sheet);

void clear(Sheet& sheet);

}  // namespace SheetGlyphs
