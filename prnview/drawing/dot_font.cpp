#include "dot_font.h"

#include <cmath>
#include <map>
#include <tuple>

namespace DotFont {

namespace {

constexpr double dotRadius = 0.5;  // points: the 1/72-inch pin
constexpr double pins = 9;
constexpr double widestCell = 36;  // points

// By Drawn.
std::array<cairo_font_face_t*, 2> faces{};

// Index i + 1 is glyphs[i]; 0 is no glyph.
std::vector<Dots> glyphs;

using Key = std::tuple<uint8_t, int, double, std::vector<bool>>;
std::map<Key, unsigned long> indexOf;

// What cairo takes for the ink of any glyph where it does not look at each: from the top pin
// to the bottom one, and as wide as the widest cell (a double-width proportional letter).
cairo_status_t initFont(cairo_scaled_font_t*, cairo_t*, cairo_font_extents_t* extents) {
    extents->ascent = baselineBelowTop;
    extents->descent = pins - baselineBelowTop;
    extents->height = pins;
    extents->max_x_advance = widestCell;
    extents->max_y_advance = 0;
    return CAIRO_STATUS_SUCCESS;
}

template <Drawn drawn>
cairo_status_t renderGlyph(cairo_scaled_font_t*, unsigned long index, cairo_t* context,
                           cairo_text_extents_t* extents) {
    if (index == 0 || index > glyphs.size()) return CAIRO_STATUS_SUCCESS;
    const Dots& d = glyphs[index - 1];
    extents->x_advance = d.columns * d.columnWidth;  // the ink extents cairo finds itself
    const size_t rows = d.columns > 0 ? d.struck.size() / static_cast<size_t>(d.columns) : 0;
    for (size_t row = 0; row < rows; ++row) {
        for (int column = 0; column < d.columns; ++column) {
            if (!d.struck[row * static_cast<size_t>(d.columns) + static_cast<size_t>(column)]) continue;
            const double x = (column + 0.5) * d.columnWidth;
            const double y = static_cast<double>(row) + 0.5 - baselineBelowTop;
            if (drawn == Drawn::Strokes) {
                cairo_move_to(context, x, y);
                cairo_line_to(context, x, y);
            } else {
                cairo_new_sub_path(context);
                cairo_arc(context, x, y, dotRadius, 0, 2 * M_PI);
            }
        }
    }
    if (drawn == Drawn::Strokes) {
        cairo_set_line_width(context, 2 * dotRadius);
        cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(context);
    } else {
        cairo_fill(context);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

unsigned long glyphOf(Dots dots) {
    Key key{dots.code, dots.columns, dots.columnWidth, dots.struck};
    auto found = indexOf.find(key);
    if (found != indexOf.end()) return found->second;
    glyphs.push_back(std::move(dots));
    return indexOf[std::move(key)] = glyphs.size();
}

cairo_font_face_t* face(Drawn drawn) {
    cairo_font_face_t*& made = faces[static_cast<size_t>(drawn)];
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

uint8_t codeOf(unsigned long index) { return index == 0 || index > glyphs.size() ? 0 : glyphs[index - 1].code; }

void release() {
    for (cairo_font_face_t*& made : faces) {
        if (made) cairo_font_face_destroy(made);
        made = nullptr;
    }
    glyphs = {};
    indexOf.clear();
}

}  // namespace DotFont
