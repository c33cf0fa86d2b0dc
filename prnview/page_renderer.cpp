#include "page_renderer.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "cp437.h"

namespace PageRenderer {

namespace {

using Interpreter::Glyph;
using Interpreter::Pitch;
namespace Style = Interpreter::Style;

// The 9-pin head, in points (its pins are 1/72 inch apart): letters take pins 1 to 7,
// descenders reach pin 9, the underline is struck with pin 9. In the dot look the capitals
// take pins 1 to 7 exactly, so that their strokes fall on pins; in outlines the tallest
// letters (in DejaVu the ascenders, a little taller than the capitals) reach the top of pin 1,
// so that no letter, digit or bracket needs to be squeezed into the head (see Fit).
constexpr double letterHeight = 7.0;
constexpr double baselineBelowHead = 7.0;
constexpr double underlineBelowHead = 8.5;
constexpr double underlineThickness = 0.8;
constexpr double secondStrikeDrop = 72.0 / 144.0;  // a little more than the head's 1/216 inch, to show
constexpr double headHeight = 9.0;  // from the top of pin 1 to the bottom of pin 9

// Italic where the family has no slanted face: the upright one sheared, as fontconfig's
// synthetic oblique does, before it is stretched to the pitch (so that it leans as a slanted
// face stretched the same way would).
constexpr double syntheticSlant = 0.2;

const char* const monospacedFamily = "DejaVu Sans Mono";
const char* const proportionalFamily = "DejaVu Sans";

// Where a glyph's ink lies, in units of the font size, above and below its baseline.
struct Ink {
    double top = 0;
    double bottom = 0;
};

// One face per family, weight and slant: index = proportional * 4 + bold * 2 + italic.
struct Face {
    cairo_font_face_t* face = nullptr;
    std::array<unsigned long, 256> glyphIndex{};
    std::array<Ink, 256> ink{};
    std::array<bool, 256> known{};
    std::array<double, 2> emPerHeight{};  // by look: font size that gives the letters a height of 1
    double advancePerEm = 0;              // advance of a monospaced cell at size 1
    double slant = 0;                     // shear given to an upright face drawn for italic
};

std::array<Face, 8> faces;

// A font as cairo gives it, with the runs of the sheet being drawn in it (see Run). cairo
// gives one font for one face and size, which two glyphs squeezed alike share.
struct Font {
    cairo_scaled_font_t* scaled = nullptr;
    std::array<uint64_t, 2> drawing{};  // by strike: the drawing whose run is run[strike]
    std::array<uint32_t, 2> run{};
};

std::unordered_map<cairo_scaled_font_t*, Font> fonts;

// Scaled fonts for every face, look and cell width met so far, by look << 36 | face number
// << 32 | width (proportional: by double width alone), and for a squeezed glyph its code + 1
// << 40. Each key holds a reference of its own to its cairo font.
std::unordered_map<uint64_t, Font*> scaledFonts;

int faceNumber(const Glyph& g) {
    return (g.pitch == Pitch::Proportional ? 4 : 0) + ((g.styles & Style::emphasized) ? 2 : 0) +
           ((g.styles & Style::italic) ? 1 : 0);
}

// Outlines as designed: no hinting, metrics not rounded to whole units, edges in grey. Each is
// set here, so that none comes from the machine's font settings: a desktop's subpixel order
// would put colour fringes on the page. Grey is asked for as GOOD, which cairo's FreeType
// backend renders in grey like GRAY, because cairo 1.16 turns GRAY into subpixel when
// fontconfig asks for it. shear: how far right a point moves per unit of its height, in the
// font's own units.
cairo_scaled_font_t* scaledFont(cairo_font_face_t* face, double horizontal, double vertical, double shear = 0) {
    cairo_matrix_t size;
    cairo_matrix_t identity;
    cairo_matrix_init(&size, horizontal, 0, -shear * horizontal, vertical, 0, 0);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GOOD);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_scaled_font_t* font = cairo_scaled_font_create(face, &size, &identity, options);
    cairo_font_options_destroy(options);
    return font;
}

std::vector<std::string> notes;

// What fontconfig gives for the family, as cairo asks for it: in a slant and weight when
// `styled`, and `describe` says what of the match is wanted; empty when nothing matches.
template <typename Describe>
std::string matched(const char* family, bool styled, int slant, bool bold, Describe describe) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (styled) {
        FcPatternAddInteger(pattern, FC_SLANT, slant);
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    const std::string found = match ? describe(match) : std::string();
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

// The family fontconfig finds for the one asked for: the same, or what it falls back to.
std::string matchedFamily(const char* family) {
    return matched(family, false, 0, false, [](FcPattern* match) {
        FcChar8* name = nullptr;
        return FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch
                   ? std::string(reinterpret_cast<const char*>(name))
                   : std::string();
    });
}

void noteFallback(const char* family) {
    const std::string found = matchedFamily(family);
    if (strcasecmp(found.c_str(), family) == 0) return;
    const std::string instead = found.empty() ? "no other font either; drawing with cairo's built-in font"
                                              : "drawing with \"" + found + "\" instead";
    notes.push_back("font \"" + std::string(family) + "\" not found; " + instead);
}

// The file and face that fontconfig gives for the family in this slant and weight.
std::string matchedFile(const char* family, int slant, bool bold) {
    return matched(family, true, slant, bold, [](FcPattern* match) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return std::string();
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        return reinterpret_cast<const char*>(file) + std::string(":") + std::to_string(index);
    });
}

// Whether the family has a slanted face of this weight. Where it has none fontconfig gives
// the upright one, which cairo draws upright whatever fontconfig's configuration says.
bool slantedFaceFound(const char* family, bool bold) {
    return matchedFile(family, FC_SLANT_OBLIQUE, bold) != matchedFile(family, FC_SLANT_ROMAN, bold);
}

bool loadFace(int number) {
    Face& f = faces[number];
    if (f.face) return true;
    const bool proportional = number >= 4;
    const bool bold = (number & 2) != 0;
    const char* family = proportional ? proportionalFamily : monospacedFamily;
    if ((number & 3) == 0) noteFallback(family);
    bool slanted = (number & 1) != 0;
    if (slanted && !slantedFaceFound(family, bold)) {
        slanted = false;
        f.slant = syntheticSlant;
    }
    f.face = cairo_toy_font_face_create(family, slanted ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                                        bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    constexpr double measuringSize = 1000;
    cairo_scaled_font_t* font = scaledFont(f.face, measuringSize, measuringSize);
    if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(font);
        return false;
    }
    cairo_text_extents_t tallest;
    cairo_scaled_font_text_extents(font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", &tallest);
    cairo_text_extents_t capital;
    cairo_scaled_font_text_extents(font, "H", &capital);
    cairo_text_extents_t cell;
    cairo_scaled_font_text_extents(font, "M", &cell);
    cairo_scaled_font_destroy(font);
    if (tallest.y_bearing >= 0 || capital.height <= 0 || cell.x_advance <= 0) return false;
    f.emPerHeight[static_cast<int>(Look::Font)] = measuringSize / -tallest.y_bearing;
    f.emPerHeight[static_cast<int>(Look::Dots)] = measuringSize / capital.height;
    f.advancePerEm = cell.x_advance / measuringSize;
    return true;
}

// The font size of the face in the look.
double emOf(const Face& f, Look look) { return letterHeight * f.emPerHeight[static_cast<int>(look)]; }

// The key of the font of the glyph's face in the look at its cell width (see scaledFonts).
uint64_t keyOf(int number, const Glyph& g, Look look) {
    const int32_t width = g.pitch == Pitch::Proportional ? (g.styles & Style::doubleWidth) : g.width;
    return uint64_t(look) << 36 | uint64_t(number) << 32 | uint32_t(width);
}

// The font of the glyph's face in the look at its cell width; for a glyph squeezed into the
// head (squeeze < 1), one of its own.
Font& scaledFor(int number, const Glyph& g, Look look, double squeeze = 1) {
    const uint64_t key = (squeeze < 1 ? uint64_t(g.code) + 1 : 0) << 40 | keyOf(number, g, look);
    auto found = scaledFonts.find(key);
    if (found != scaledFonts.end()) return *found->second;

    const Face& f = faces[number];
    const double em = emOf(f, look);
    double horizontal = em;
    if (g.pitch == Pitch::Proportional) {
        if (g.styles & Style::doubleWidth) horizontal *= 2;
    } else {
        horizontal = (g.width / unitsPerPoint) / f.advancePerEm;
    }
    // A squeezed glyph keeps the lean of the others.
    cairo_scaled_font_t* font = scaledFont(f.face, horizontal, em * squeeze, f.slant * squeeze);
    Font& shared = fonts[font];
    shared.scaled = font;
    scaledFonts[key] = &shared;
    return shared;
}

// A glyph that would reach above the top pin or below the bottom one is squeezed into the
// head, as the printer's own characters are: its ink from top to bottom is mapped onto the
// part of the head it may use. Nothing is drawn above the line's position or below pin 9.
struct Fit {
    double scale = 1;                      // of the glyph's height
    double baseline = baselineBelowHead;   // below the head's top
};

Fit fitInHead(const Ink& ink, double em) {
    const double top = baselineBelowHead - ink.top * em;
    const double bottom = baselineBelowHead + ink.bottom * em;
    if (bottom <= top || (top >= 0 && bottom <= headHeight)) return Fit{};
    const double fittedTop = std::max(top, 0.0);
    const double scale = (std::min(bottom, headHeight) - fittedTop) / (bottom - top);
    return Fit{scale, fittedTop + scale * (baselineBelowHead - top)};
}

bool glyphIndex(int number, const Glyph& g, unsigned long& index) {
    Face& f = faces[number];
    const uint8_t code = g.code;
    if (!f.known[code]) {
        cairo_scaled_font_t* font = scaledFor(number, g, Look::Font).scaled;
        const std::string text = Cp437::printedUtf8(code);
        cairo_glyph_t* found = nullptr;
        int count = 0;
        f.glyphIndex[code] = 0;
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.c_str(), static_cast<int>(text.size()),
                                             &found, &count, nullptr, nullptr, nullptr) ==
                CAIRO_STATUS_SUCCESS &&
            count == 1) {
            f.glyphIndex[code] = found[0].index;
            // The height of the ink does not depend on the cell width.
            cairo_text_extents_t extents;
            cairo_scaled_font_glyph_extents(font, found, 1, &extents);
            const double em = emOf(f, Look::Font);
            f.ink[code] = Ink{-extents.y_bearing / em, (extents.y_bearing + extents.height) / em};
        }
        cairo_glyph_free(found);
        f.known[code] = true;
    }
    index = f.glyphIndex[code];
    return index != 0;
}

double cellLeft(const Glyph& g) { return (leftLimit + g.x) / unitsPerPoint; }
double cellWidth(const Glyph& g) { return g.width / unitsPerPoint; }
double headTop(const Glyph& g) { return g.y / unitsPerPoint; }

// Where the glyph's origin goes in its cell: proportional letters are centred.
double glyphOffset(cairo_scaled_font_t* font, unsigned long index, const Glyph& g) {
    if (g.pitch != Pitch::Proportional) return 0;
    cairo_glyph_t probe{index, 0, 0};
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font, &probe, 1, &extents);
    return (cellWidth(g) - extents.x_advance) / 2;
}

// A sheared face leans about the middle of the letters, as the slanted faces are drawn, so
// that its glyphs stay in their cells.
double leanOffset(cairo_scaled_font_t* font, double baseline) {
    cairo_matrix_t m;
    cairo_scaled_font_get_font_matrix(font, &m);
    return m.xy / m.yy * (baseline - letterHeight / 2);
}

// The font, the shift from the cell's left edge and the baseline below the head's top that
// draw the glyph in the look.
struct Placement {
    Font* font;
    double offset;
    double baseline;
};

Placement placementOf(int number, unsigned long index, const Glyph& g, Look look) {
    const Face& f = faces[number];
    const Fit fit = fitInHead(f.ink[g.code], emOf(f, look));
    Font& font = scaledFor(number, g, look, fit.scale);
    return Placement{&font, glyphOffset(font.scaled, index, g) + leanOffset(font.scaled, fit.baseline), fit.baseline};
}

// ---- The dot look: each glyph as the head would strike it ------------------------------

constexpr int pins = 9;
constexpr int32_t unitsPerDotColumn = Interpreter::unitsPerInch / 120;
constexpr int oversampling = 4;
constexpr double dotRadius = 0.5;  // points: the 1/72-inch pin

// The dots of a pattern as a path from the cell's top left corner, made once for each
// scale the page is drawn at: a glyph then costs one copy of it, not an arc for every dot.
struct DotPath {
    double xx, yx, xy, yy;  // the scale
    cairo_path_t* path;
};

struct DotPattern {
    int columns = 0;
    std::vector<bool> dots;      // row by row, pins top to bottom
    std::vector<DotPath> paths;  // a document is drawn at one scale or two
};

// By face number << 40 | code << 32 | cell width. Looked up for every glyph: hashed.
std::unordered_map<uint64_t, DotPattern> dotPatterns;

// Draws the glyph small, one block of pixels per dot position, and strikes the dots that
// the outline covers for the most part.
DotPattern& dotPatternFor(int number, unsigned long index, const Glyph& g) {
    const uint64_t key = uint64_t(number) << 40 | uint64_t(g.code) << 32 | uint32_t(g.width);
    auto found = dotPatterns.find(key);
    if (found != dotPatterns.end()) return found->second;
    const Placement at = placementOf(number, index, g, Look::Dots);

    DotPattern pattern;
    pattern.columns = std::max(1, static_cast<int>(std::lround(double(g.width) / unitsPerDotColumn)));
    const int width = pattern.columns * oversampling;
    const int height = pins * oversampling;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* context = cairo_create(mask);
    cairo_scale(context, width / cellWidth(g), oversampling);
    cairo_set_scaled_font(context, at.font->scaled);
    cairo_glyph_t glyph{index, at.offset, at.baseline};
    cairo_show_glyphs(context, &glyph, 1);
    cairo_destroy(context);
    cairo_surface_flush(mask);

    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    for (int row = 0; row < pins; ++row) {
        for (int column = 0; column < pattern.columns; ++column) {
            int coverage = 0;
            for (int y = 0; y < oversampling; ++y) {
                for (int x = 0; x < oversampling; ++x) {
                    coverage += data[(row * oversampling + y) * stride + column * oversampling + x];
                }
            }
            pattern.dots.push_back(coverage > 255 * oversampling * oversampling * 2 / 5);
        }
    }
    cairo_surface_destroy(mask);
    return dotPatterns[key] = std::move(pattern);
}

cairo_path_t* dotPathFor(cairo_t* context, DotPattern& pattern, const Glyph& g) {
    cairo_matrix_t m;
    cairo_get_matrix(context, &m);
    for (const DotPath& made : pattern.paths) {
        if (made.xx == m.xx && made.yx == m.yx && made.xy == m.xy && made.yy == m.yy) return made.path;
    }

    // Drawn at the same scale, so that the arcs get the same segments as on the page.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* maker = cairo_create(scratch);
    const cairo_matrix_t scaleOnly{m.xx, m.yx, m.xy, m.yy, 0, 0};
    cairo_set_matrix(maker, &scaleOnly);
    const double columnWidth = cellWidth(g) / pattern.columns;
    for (int row = 0; row < pins; ++row) {
        for (int column = 0; column < pattern.columns; ++column) {
            if (!pattern.dots[static_cast<size_t>(row * pattern.columns + column)]) continue;
            cairo_new_sub_path(maker);
            cairo_arc(maker, (column + 0.5) * columnWidth, row + 0.5, dotRadius, 0, 2 * M_PI);
        }
    }
    cairo_path_t* path = cairo_copy_path(maker);
    cairo_destroy(maker);
    cairo_surface_destroy(scratch);
    pattern.paths.push_back(DotPath{m.xx, m.yx, m.xy, m.yy, path});
    return path;
}

void strikeDots(cairo_t* context, DotPattern& pattern, const Glyph& g, double drop) {
    cairo_path_t* path = dotPathFor(context, pattern, g);
    cairo_save(context);
    cairo_translate(context, cellLeft(g), headTop(g) + drop);
    cairo_append_path(context, path);
    cairo_restore(context);
}

// Dots and underlines are filled a batch of glyphs at a time, so that the path stays small
// on a crowded sheet.
constexpr size_t glyphsPerFill = 256;

void fillPath(cairo_t* context, size_t& glyphsInPath) {
    cairo_fill(context);
    glyphsInPath = 0;
}

// ---- A sheet's glyphs on their way to cairo ----------------------------------------------

// What drawing a glyph takes, found once for each code in a face, look and cell width: every
// glyph of a sheet passes here, so it is an array, not a look-up.
constexpr int32_t unplaced = INT32_MIN;

struct Placed {
    int32_t width = unplaced;  // of the cell it was found for
    unsigned long index = 0;   // 0: the face has no glyph for the code
    Font* font = nullptr;      // outlines: the font, and where the glyph goes in its cell
    double offset = 0;
    double baseline = 0;
    DotPattern* pattern = nullptr;  // dots
};

using Cell = std::array<Placed, 256>;

// What chooses a glyph's cell (keyOf): its width, pitch and the styles that choose its face
// or width.
uint64_t cellSignature(const Glyph& g) {
    return uint64_t(uint32_t(g.width)) | uint64_t(g.pitch) << 32 |
           uint64_t(g.styles & (Style::emphasized | Style::italic | Style::doubleWidth)) << 40;
}

// By the key of the face's font in the look at the cell width (keyOf).
std::unordered_map<uint64_t, Cell> cells;
Placed placedOnce;  // a proportional glyph of a width not the one its code was placed at

const Placed& placed(Cell& cell, int number, const Glyph& g, Look look) {
    Placed& kept = cell[g.code];
    if (kept.width == g.width) return kept;
    Placed& at = kept.width == unplaced ? kept : placedOnce;
    at = Placed{g.width};
    if (!glyphIndex(number, g, at.index)) return at;
    if (look == Look::Dots) {
        at.pattern = &dotPatternFor(number, at.index, g);
    } else {
        const Placement placement = placementOf(number, at.index, g, look);
        at.font = placement.font;
        at.offset = placement.offset;
        at.baseline = placement.baseline;
    }
    return at;
}

// The glyphs of a sheet in one font and strike go to cairo in one call: each call costs a
// vector page much, and the order in which black is laid on black does not change the page.
// The runs go in the order they were first met, the glyphs of each in the order printed.
struct Run {
    Font* font;
    bool doubleStrike;
    size_t count;  // its glyphs
    size_t end;    // while sorting: past its glyphs in byRun so far
};

// Kept from sheet to sheet, so that a sheet allocates nothing once one as large was drawn.
std::vector<Run> runs;
std::vector<cairo_glyph_t> positioned;  // in the order printed
std::vector<uint32_t> runOf;            // of each positioned glyph, once there are two runs
std::vector<cairo_glyph_t> byRun;       // run after run
uint64_t drawings = 0;                  // sheets drawn so far: names the runs a Font holds

uint32_t runFor(Font& font, bool doubleStrike) {
    if (font.drawing[doubleStrike] != drawings) {
        font.drawing[doubleStrike] = drawings;
        font.run[doubleStrike] = static_cast<uint32_t>(runs.size());
        runs.push_back(Run{&font, doubleStrike, 0, 0});
    }
    const uint32_t run = font.run[doubleStrike];
    ++runs[run].count;
    return run;
}

void showRun(cairo_t* context, const Run& run, const cairo_glyph_t* glyphs) {
    const int count = static_cast<int>(run.count);
    cairo_set_scaled_font(context, run.font->scaled);
    cairo_show_glyphs(context, glyphs, count);
    if (run.doubleStrike) {
        cairo_save(context);
        cairo_translate(context, 0, secondStrikeDrop);
        cairo_show_glyphs(context, glyphs, count);
        cairo_restore(context);
    }
}

void showRuns(cairo_t* context) {
    if (runs.size() == 1) {
        showRun(context, runs.front(), positioned.data());
        return;
    }
    size_t start = 0;
    for (Run& run : runs) {
        run.end = start;
        start += run.count;
    }
    byRun.resize(positioned.size());
    for (size_t i = 0; i < positioned.size(); ++i) byRun[runs[runOf[i]].end++] = positioned[i];
    start = 0;
    for (const Run& run : runs) {
        showRun(context, run, byRun.data() + start);
        start += run.count;
    }
}

}  // namespace

bool drawSheet(cairo_t* context, const std::vector<Glyph>& glyphs, Look look) {
    cairo_set_source_rgb(context, 0, 0, 0);
    ++drawings;
    runs.clear();
    positioned.clear();
    runOf.clear();
    size_t inPath = 0;
    uint8_t stylesMet = 0;
    // Lines come one after another, so mostly the glyph before had the same cell.
    uint64_t signature = UINT64_MAX;
    int number = 0;
    Cell* cell = nullptr;
    for (const Glyph& g : glyphs) {
        stylesMet |= g.styles;
        if (g.code == ' ') continue;
        if (cellSignature(g) != signature) {
            number = faceNumber(g);
            if (!loadFace(number)) return false;
            cell = &cells[keyOf(number, g, look)];
            signature = cellSignature(g);
        }
        const Placed& at = placed(*cell, number, g, look);
        if (at.index == 0) continue;
        const bool doubleStrike = (g.styles & Style::doubleStrike) != 0;

        if (look == Look::Dots) {
            strikeDots(context, *at.pattern, g, 0);
            if (doubleStrike) strikeDots(context, *at.pattern, g, secondStrikeDrop);
            if (++inPath == glyphsPerFill) fillPath(context, inPath);
            continue;
        }
        positioned.push_back(cairo_glyph_t{at.index, cellLeft(g) + at.offset, headTop(g) + at.baseline});
        const uint32_t run = runFor(*at.font, doubleStrike);
        if (runs.size() > 1) {
            runOf.resize(positioned.size() - 1);  // those before the second run are in the first
            runOf.push_back(run);
        }
    }
    showRuns(context);
    fillPath(context, inPath);

    // The underline runs under spaces too, as the printer strikes it.
    if (stylesMet & Style::underline) {
        for (const Glyph& g : glyphs) {
            if (!(g.styles & Style::underline)) continue;
            cairo_rectangle(context, cellLeft(g), headTop(g) + underlineBelowHead - underlineThickness / 2,
                            cellWidth(g), underlineThickness);
            if (++inPath == glyphsPerFill) fillPath(context, inPath);
        }
    }
    cairo_fill(context);
    return cairo_status(context) == CAIRO_STATUS_SUCCESS;
}

std::vector<std::string> takeNotes() {
    std::vector<std::string> taken;
    taken.swap(notes);
    return taken;
}

void releaseFonts() {
    for (auto& [key, pattern] : dotPatterns) {
        for (const DotPath& made : pattern.paths) cairo_path_destroy(made.path);
    }
    dotPatterns.clear();
    cells.clear();
    runs = {};
    positioned = {};
    runOf = {};
    byRun = {};
    for (auto& [key, font] : scaledFonts) cairo_scaled_font_destroy(font->scaled);
    scaledFonts.clear();
    fonts.clear();
    for (Face& f : faces) {
        if (f.face) cairo_font_face_destroy(f.face);
        f = Face{};
    }
    // cairo and its font matching keep caches for the life of the process; hand them back
    // so that a leak checker sees only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace PageRenderer
