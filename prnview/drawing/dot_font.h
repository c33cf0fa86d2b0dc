// The dot look's font: every glyph as the dots a 9-pin head strikes, in a cairo user font.
// A glyph's dots are drawn once for the life of the font; a page only places glyphs, and
// the PDF and SVG surfaces write each glyph used once (as a Type 3 glyph, as a symbol). Each
// thread that draws has a font of its own.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <vector>

namespace DotFont {

// The font is drawn at a size of pointsPerEm (its glyphs are drawn in points, whatever the
// size): in a PDF a glyph's place is then told in small units, so that the glyphs of a line
// go out as one string with the gaps between them, not as a string and a move for each word.
constexpr double pointsPerEm = 12;

// The glyph's origin is on the left edge of its cell,
// baselineBelowTop below the top pin, and its rows of dots go down from the top pin, one
// pin (a point) apart. On the baseline, as a font's letters are, so that a PDF reader
// finds the lines of text.
constexpr double baselineBelowTop = 7;

struct Dots {
    uint8_t code = 0;          // the character, for the text of a PDF
    int columns = 0;           // dot columns across the cell
    double columnWidth = 0;    // points
    std::vector<bool> struck;  // row by row, pins top to bottom
};

// The glyph index of the dots; the same dots of the same character get the same index.
unsigned long glyphOf(Dots dots);

// How a face draws a dot: as a filled circle, or as a stroke of no length with round ends,
// which is the same circle in a few bytes of PDF. (cairo's SVG output would turn the strokes
// into many small trapezoids, and an image is drawn once a glyph whichever way.)
enum class Drawn : uint8_t { Fills, Strokes };

// The font face, created on first use; nullptr when cairo cannot make it. Both faces have
// the same glyphs.
cairo_font_face_t* face(Drawn drawn);

// The character a glyph index stands for.
uint8_t codeOf(unsigned long index);

void release();

}  // namespace DotFont
