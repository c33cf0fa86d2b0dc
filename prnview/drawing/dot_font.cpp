#include "dot_font.h"

#include <cmath>
#include <map>
#include <tuple>

namespace DotFont {

namespace {

constexpr double dotRadius = 0.5;  // points: the 1/72-inch pin
constexpr double pins = 9;
constexpr double widestCell = 36;  // points

// Glyphs are drawn in ems: cairo writes a PDF glyph's line width and dashes as they are
// given, without the scale of the context.
double em(double points) { return points / pointsPerEm; }

using Key = std::tuple<uint8_t, int, double, std::vector<bool>>;

struct Font {
    std::array<cairo_font_face_t*, 2> faces{};  // by Drawn
    std::vector<Dots> glyphs;                   // index i + 1 is glyphs[i]; 0 is no glyph
    std::map<Key, unsigned long> indexOf;
};

// Each thread's font, made on first use and given back by release. A plain pointer, so that
// it is still there when the drawing's own values are given back at the thread's end.
thread_local Font* font = nullptr;

Font& theFont() {
    if (!font) font = new Font;
    return *font;
}

const Dots* dotsOf(unsigned long index) {
    return font && index != 0 && index <= font->glyphs.size() ? &font->glyphs[index - 1] : nullptr;
}

// What cairo takes for the ink of any glyph where it does not look at each: from the top pin
// to the bottom one, and as wide as the widest cell (a double-width proportional letter).
cairo_status_t initFont(cairo_scaled_font_t*, cairo_t*, cairo_font_extents_t* extents) {
    extents->ascent = em(baselineBelowTop);
    extents->descent = em(pins - baselineBelowTop);
    extents->height = em(pins);
    extents->max_x_advance = em(widestCell);
    extents->max_y_advance = 0;
    return CAIRO_STATUS_SUCCESS;
}

bool struckAt(const Dots& d, size_t row, int column) {
    return d.struck[row * static_cast<size_t>(d.columns) + static_cast<size_t>(column)];
}

double columnX(const Dots& d, double column) { return em((column + 0.5) * d.columnWidth); }
double rowY(size_t row) { return em(static_cast<double>(row) + 0.5 - baselineBelowTop); }

// Each dot a filled circle.
void fillDots(cairo_t* context, const Dots& d, size_t rows) {
    for (size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < d.columns; ++column) {
            if (!struckAt(d, row, column)) continue;
            cairo_new_sub_path(context);
            cairo_arc(context, columnX(d, column), rowY(row), em(dotRadius), 0, 2 * M_PI);
        }
    }
    cairo_fill(context);
}

// The dots next to each other in a row as one line, dashed with dashes of no length and
// round ends one column apart: a dot at each column.
void strokeDots(cairo_t* context, const Dots& d, size_t rows) {
    for (size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < d.columns; ++column) {
            if (!struckAt(d, row, column)) continue;
            int last = column;
            while (last + 1 < d.columns && struckAt(d, row, last + 1)) ++last;
            // Half a column past the last dot, so that rounding cannot lose it.
            cairo_move_to(context, columnX(d, column), rowY(row));
            cairo_line_to(context, columnX(d, last + 0.5), rowY(row));
            column = last;
        }
    }
    const double dash[] = {0, em(d.columnWidth)};
    cairo_set_dash(context, dash, 2, 0);
    cairo_set_line_width(context, em(2 * dotRadius));
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(context);
}

template <Drawn drawn>
cairo_status_t renderGlyph(cairo_scaled_font_t*, unsigned long index, cairo_t* context, cairo_text_extents_t* extents) {
    const Dots* dots = dotsOf(index);
    if (!dots) return CAIRO_STATUS_SUCCESS;
    const Dots& d = *dots;
    extents->x_advance = em(d.columns * d.columnWidth);  // the ink extents cairo finds itself
    const size_t rows = d.columns > 0 ? d.struck.size() / static_cast<size_t>(d.columns) : 0;
    if (drawn == Drawn::Strokes) {
        strokeDots(context, d, rows);
    } else {
        fillDots(context, d, rows);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

unsigned long glyphOf(Dots dots) {
    Key key{dots.code, dots.columns, dots.columnWidth, dots.struck};
    Font& f = theFont();
    auto found = f.indexOf.find(key);
    if (found != f.indexOf.end()) return found->second;
    f.glyphs.push_back(std::move(dots));
    return f.indexOf[std::move(key)] = f.glyphs.size();
}

cairo_font_face_t* face(Drawn drawn) {
    cairo_font_face_t*& made = theFont().faces[static_cast<size_t>(drawn)];
    if (made) return made;
    made = cairo_user_font_face_create();
    cairo_user_font_face_set_init_func(made, initFont);
    cairo_user_font_face_set_render_glyph_func(
        made, drawn == Drawn::Strokes ? renderGlyph<Drawn::Strokes> : renderGlyph<Drawn::Fills>);
    if (cairo_font_face_status(made) == CAIRO_STATUS_SUCCESS) return made;
    cairo_font_face_destroy(made);
    made = nullptr;
    return nullptr;
}

uint8_t codeOf(unsigned long index) {
    const Dots* dots = dotsOf(index);
    return dots ? dots->code : 0;
}

void release() {
    if (!font) return;
    for (cairo_font_face_t* made : font->faces) {
        if (made) cairo_font_face_destroy(made);
    }
    delete font;
    font = nullptr;
}

}  // namespace DotFont
