// Draws the glyphs of one sheet with cairo, in the printer's look: a monospaced font
// stretched to the pitch, or the dots of the head; bold for emphasized, slanted for italic,
// a second strike a little lower for double strike, the underline on the bottom pin.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interpreter.h"

namespace PageRenderer {

// Units of 1/2160 inch per point.
constexpr double unitsPerPoint = Interpreter::unitsPerInch / 72.0;

// Where the carriage's leftmost column sits on the sheet.
constexpr int32_t leftLimit = Interpreter::unitsPerInch / 4;

// Font: smooth outlines. Dots: every glyph as the dots a 9-pin head strikes.
enum class Look : uint8_t { Font, Dots };

// Draws on a context whose user space is points, origin at the sheet's top left corner.
// The page is expected to be white already. Returns false when the fonts cannot be loaded.
bool drawSheet(cairo_t* context, const std::vector<Interpreter::Glyph>& glyphs, Look look);

// What the drawing has to tell since the last call, such as a font that was not found and
// the one drawn with instead; each is told once.
std::vector<std::string> takeNotes();

// The fonts and glyph shapes are cached for each thread that draws, so that a thread drawing
// for a viewer never waits for one drawing the pages, nor disturbs it; a thread's are given
// back when it ends.

// Releases the cached fonts and cairo's own caches (at the end of the program, once no other
// thread draws, so leak checkers stay quiet).
void releaseFonts();

}  // namespace PageRenderer
