#include "page_renderer.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "cp437.h"
#include "dot_font.h"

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
constexpr double headHeight = 9.0;                 // from the top of pin 1 to the bottom of pin 9

// Italic where the family has no slanted face: the upright one sheared, as fontconfig's
// synthetic oblique does, before it is stretched to the pitch (so that it leans as a slanted
// face stretched the same way would).
constexpr double syntheticSlant = 0.2;

// Squeezed glyphs are made smaller in steps of 1/squeezeSteps of their height (see Fit).
constexpr int squeezeSteps = 32;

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

thread_local std::array<Face, 8> faces;

// A font as cairo gives it, with the runs of the sheet being drawn in it (see Run). cairo
// gives one font for one face and size, which two glyphs squeezed alike share.
struct Font {
    cairo_scaled_font_t* scaled = nullptr;
    std::array<uint64_t, 2> drawing{};  // by strike: the drawing whose run is run[strike]
    std::array<uint32_t, 2> run{};
    cairo_scaled_font_t* inPdf = nullptr;  // the dot font: the same glyphs drawn for a PDF (see DotFont::Drawn)
};

thread_local std::unordered_map<cairo_scaled_font_t*, Font> fonts;

// Scaled fonts for every face, look and cell width met so far, by look << 36 | face number
// << 32 | width (proportional: by double width alone), and for squeezed glyphs their scale
// in steps (see Fit) << 40. Each key holds a reference of its own to its cairo font.
thread_local std::unordered_map<uint64_t, Font*> scaledFonts;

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

thread_local std::vector<std::string> notes;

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

// The font of the glyph's face in the look at its cell width, squeezed to `steps` of
// 1/squeezeSteps of its height where it is squeezed into the head.
Font& scaledFor(int number, const Glyph& g, Look look, int steps = squeezeSteps) {
    const uint64_t key = uint64_t(steps < squeezeSteps ? steps : 0) << 40 | keyOf(number, g, look);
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
    const double squeeze = double(steps) / squeezeSteps;
    cairo_scaled_font_t* font = scaledFont(f.face, horizontal, em * squeeze, f.slant * squeeze);
    Font& shared = fonts[font];
    shared.scaled = font;
    scaledFonts[key] = &shared;
    return shared;
}

// A glyph that would reach above the top pin or below the bottom one is squeezed into the
// head, as the printer's own characters are: its ink from top to bottom is mapped onto the
// part of the head it may use. Nothing is drawn above the line's position or below pin 9.
// The height is squeezed in whole steps and the baseline put on a grid, so that the squeezed
// glyphs of a face share a few fonts and baselines: each font has its glyphs made once, in
// cairo and in the PDF, and glyphs on one baseline are placed along it.
struct Fit {
    int steps = squeezeSteps;             // of the glyph's height, in 1/squeezeSteps
    double baseline = baselineBelowHead;  // below the head's top
};

constexpr double baselineGrid = 1.0 / 8;  // points

Fit fitInHead(const Ink& ink, double em) {
    const double top = baselineBelowHead - ink.top * em;
    const double bottom = baselineBelowHead + ink.bottom * em;
    if (bottom <= top || (top >= 0 && bottom <= headHeight)) return Fit{};
    const double fittedTop = std::max(top, 0.0);
    const double exact = (std::min(bottom, headHeight) - fittedTop) / (bottom - top);
    // The largest step at which a baseline on the grid keeps the ink in the head, that
    // baseline as near as may be to where the exact squeeze would put it.
    for (int steps = static_cast<int>(std::floor(exact * squeezeSteps)); steps > 1; --steps) {
        const double scale = double(steps) / squeezeSteps;
        const double highest = scale * (baselineBelowHead - top);                 // ink top on pin 1's top
        const double lowest = headHeight - scale * (bottom - baselineBelowHead);  // ink bottom on pin 9's
        const double wanted = fittedTop + scale * (baselineBelowHead - top);
        const double first = std::ceil(highest / baselineGrid);
        const double last = std::floor(lowest / baselineGrid);
        if (first <= last) return Fit{steps, std::clamp(std::round(wanted / baselineGrid), first, last) * baselineGrid};
    }
    return Fit{1, (baselineBelowHead - top) / squeezeSteps};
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
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, text.c_str(), static_cast<int>(text.size()), &found, &count,
                                             nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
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
    Font& font = scaledFor(number, g, look, fit.steps);
    return Placement{&font, glyphOffset(font.scaled, index, g) + leanOffset(font.scaled, fit.baseline), fit.baseline};
}

// ---- The dot look: each glyph as the head would strike it ------------------------------

constexpr int pins = 9;
constexpr int32_t unitsPerDotColumn = Interpreter::unitsPerInch / 120;
constexpr int oversampling = 8;

// The dot font's glyph for a code in a face at a cell width, by face number << 40 | code << 32
// | cell width. Looked up once for each code in a cell (see Placed).
thread_local std::unordered_map<uint64_t, unsigned long> dotGlyphs;

// The one font of the dot look (see DotFont).
thread_local Font* dotFont = nullptr;

cairo_scaled_font_t* dotScaledFont(DotFont::Drawn drawn) {
    cairo_font_face_t* face = DotFont::face(drawn);
    if (!face) return nullptr;
    cairo_scaled_font_t* font = scaledFont(face, DotFont::pointsPerEm, DotFont::pointsPerEm);
    if (cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS) return font;
    cairo_scaled_font_destroy(font);
    return nullptr;
}

Font* theDotFont() {
    if (dotFont) return dotFont;
    cairo_scaled_font_t* filled = dotScaledFont(DotFont::Drawn::Fills);
    cairo_scaled_font_t* stroked = dotScaledFont(DotFont::Drawn::Strokes);
    if (!filled || !stroked) {
        if (filled) cairo_scaled_font_destroy(filled);
        if (stroked) cairo_scaled_font_destroy(stroked);
        return nullptr;
    }
    dotFont = &fonts[filled];
    dotFont->scaled = filled;
    dotFont->inPdf = stroked;
    return dotFont;
}

// Draws the glyph small, one block of pixels per dot position, and strikes the dots that
// the outline covers for the most part.
unsigned long dotGlyphFor(int number, unsigned long index, const Glyph& g) {
    const uint64_t key = uint64_t(number) << 40 | uint64_t(g.code) << 32 | uint32_t(g.width);
    auto found = dotGlyphs.find(key);
    if (found != dotGlyphs.end()) return found->second;
    const Placement at = placementOf(number, index, g, Look::Dots);

    DotFont::Dots dots;
    dots.code = g.code;
    dots.columns = std::max(1, static_cast<int>(std::lround(double(g.width) / unitsPerDotColumn)));
    dots.columnWidth = cellWidth(g) / dots.columns;
    const int width = dots.columns * oversampling;
    const int height = pins * oversampling;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* context = cairo_create(mask);
    cairo_scale(context, width / cellWidth(g), oversampling);
    cairo_set_scaled_font(context, at.font->scaled);
    cairo_glyph_t glyph{index, at.offset, at.baseline};
    // The outline filled without antialiasing, each pixel in or out by its centre: cairo 1.16
    // and 1.18 shade the edges of a glyph apart, which made a few dots differ between them.
    cairo_glyph_path(context, &glyph, 1);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    cairo_fill(context);
    cairo_destroy(context);
    cairo_surface_flush(mask);

    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    for (int row = 0; row < pins; ++row) {
        for (int column = 0; column < dots.columns; ++column) {
            int coverage = 0;
            for (int y = 0; y < oversampling; ++y) {
                for (int x = 0; x < oversampling; ++x) {
                    coverage += data[(row * oversampling + y) * stride + column * oversampling + x];
                }
            }
            dots.struck.push_back(coverage > 255 * oversampling * oversampling * 2 / 5);
        }
    }
    cairo_surface_destroy(mask);
    return dotGlyphs[key] = DotFont::glyphOf(std::move(dots));
}

// Underlines are filled a batch at a time, so that the path stays small on a crowded sheet.
constexpr size_t rectanglesPerFill = 256;

// ---- A sheet's glyphs on their way to cairo ----------------------------------------------

// What drawing a glyph takes, found once for each code in a face, look and cell width: every
// glyph of a sheet passes here, so it is an array, not a look-up.
constexpr int32_t unplaced = INT32_MIN;

struct Placed {
    int32_t width = unplaced;  // of the cell it was found for
    unsigned long index = 0;   // 0: the face has no glyph for the code
    Font* font = nullptr;      // the font, and where the glyph goes in its cell
    double offset = 0;
    double baseline = 0;
};

using Cell = std::array<Placed, 256>;

// What chooses a glyph's cell (keyOf): its width, pitch and the styles that choose its face
// or width.
uint64_t cellSignature(const Glyph& g) {
    return uint64_t(uint32_t(g.width)) | uint64_t(g.pitch) << 32 |
           uint64_t(g.styles & (Style::emphasized | Style::italic | Style::doubleWidth)) << 40;
}

// By the key of the face's font in the look at the cell width (keyOf).
thread_local std::unordered_map<uint64_t, Cell> cells;
thread_local Placed placedOnce;  // a proportional glyph of a width not the one its code was placed at

const Placed& placed(Cell& cell, int number, const Glyph& g, Look look) {
    Placed& kept = cell[g.code];
    if (kept.width == g.width) return kept;
    Placed& at = kept.width == unplaced ? kept : placedOnce;
    at = Placed{g.width};
    if (!glyphIndex(number, g, at.index)) return at;
    if (look == Look::Dots) {
        at.font = theDotFont();
        if (!at.font) {
            at.index = 0;
            return at;
        }
        at.index = dotGlyphFor(number, at.index, g);
        at.baseline = DotFont::baselineBelowTop;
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
thread_local std::vector<Run> runs;
thread_local std::vector<cairo_glyph_t> positioned;  // in the order printed
thread_local std::vector<uint32_t> runOf;            // of each positioned glyph, once there are two runs
thread_local std::vector<cairo_glyph_t> byRun;       // run after run
thread_local uint64_t drawings = 0;                  // sheets drawn so far: names the runs a Font holds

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

// A PDF finds the character of a glyph of the dot font only in the text shown with it, and
// keeps it for every later use of the glyph in the document. So each glyph is shown with its
// character the first time in a document, and without it after, so that the glyphs of a run
// still go out as a few strings.
const cairo_user_data_key_t characterGivenKey{};

// Of the document on the surface: whether each glyph of the dot font was shown with its
// character, by glyph index.
std::vector<bool>& charactersGiven(cairo_surface_t* surface) {
    auto* given = static_cast<std::vector<bool>*>(cairo_surface_get_user_data(surface, &characterGivenKey));
    if (given) return *given;
    given = new std::vector<bool>;
    const auto drop = [](void* data) { delete static_cast<std::vector<bool>*>(data); };
    if (cairo_surface_set_user_data(surface, &characterGivenKey, given, drop) != CAIRO_STATUS_SUCCESS) {
        // Without a place to remember, every glyph is shown with its character each time.
        static std::vector<bool> never;
        delete given;
        never.clear();
        return never;
    }
    return *given;
}

const std::array<std::string, 256>& utf8OfCodes() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> made;
        for (int code = 0; code < 256; ++code) made[code] = Cp437::printedUtf8(static_cast<uint8_t>(code));
        return made;
    }();
    return table;
}

// Kept from sheet to sheet: the characters of glyphs shown with them, one cluster each.
thread_local std::string characters;
thread_local std::vector<cairo_text_cluster_t> clusters;

void releaseCaches();

// Set once the thread's values above are gone: a thread's values go before the functions
// registered with atexit run, which may still call releaseFonts.
thread_local bool cachesGone = false;

// The last of this file's per-thread values, so the first to go when a thread ends: the
// cairo fonts the others hold are given back while they are still there.
thread_local struct ReleasedAtThreadEnd {
    ~ReleasedAtThreadEnd() {
        releaseCaches();
        cachesGone = true;
    }
} releasedAtThreadEnd;

// The run in order (a PDF's text is read in the order it was drawn), in stretches of glyphs
// that all need their characters or all have them.
void showDotsOnPdf(cairo_t* context, const cairo_glyph_t* glyphs, int count) {
    std::vector<bool>& given = charactersGiven(cairo_get_target(context));
    const std::array<std::string, 256>& utf8 = utf8OfCodes();
    const auto known = [&](unsigned long index) { return index < given.size() && given[index]; };
    for (int first = 0; first < count;) {
        const bool withCharacters = !known(glyphs[first].index);
        int end = first;
        characters.clear();
        clusters.clear();
        for (; end < count && known(glyphs[end].index) != withCharacters; ++end) {
            if (!withCharacters) continue;
            const unsigned long index = glyphs[end].index;
            if (index >= given.size()) given.resize(index + 1);
            given[index] = true;
            const std::string& character = utf8[DotFont::codeOf(index)];
            characters += character;
            clusters.push_back(cairo_text_cluster_t{static_cast<int>(character.size()), 1});
        }
        if (withCharacters) {
            cairo_show_text_glyphs(context, characters.data(), static_cast<int>(characters.size()), glyphs + first,
                                   end - first, clusters.data(), end - first, cairo_text_cluster_flags_t(0));
        } else {
            cairo_show_glyphs(context, glyphs + first, end - first);
        }
        first = end;
    }
}

void showRun(cairo_t* context, const Run& run, const cairo_glyph_t* glyphs, bool onPdf) {
    const int count = static_cast<int>(run.count);
    if (onPdf && run.font->inPdf) {
        cairo_set_scaled_font(context, run.font->inPdf);
        showDotsOnPdf(context, glyphs, count);
    } else {
        cairo_set_scaled_font(context, run.font->scaled);
        cairo_show_glyphs(context, glyphs, count);
    }
    if (run.doubleStrike) {
        cairo_save(context);
        cairo_translate(context, 0, secondStrikeDrop);
        cairo_show_glyphs(context, glyphs, count);
        cairo_restore(context);
    }
}

// On an image, each glyph at a whole pixel: cairo releases place glyphs between pixels apart
// (some at whole pixels, later ones at quarters), so a page placed so is the same with each.
void placeOnPixels(cairo_t* context, std::vector<cairo_glyph_t>& glyphs) {
    for (cairo_glyph_t& g : glyphs) {
        cairo_user_to_device(context, &g.x, &g.y);
        g.x = std::floor(g.x + 0.5);
        g.y = std::floor(g.y + 0.5);
        cairo_device_to_user(context, &g.x, &g.y);
    }
}

void showRuns(cairo_t* context) {
    const cairo_surface_type_t target = cairo_surface_get_type(cairo_get_target(context));
    const bool onPdf = target == CAIRO_SURFACE_TYPE_PDF;
    if (target == CAIRO_SURFACE_TYPE_IMAGE) placeOnPixels(context, positioned);
    if (runs.size() == 1) {
        showRun(context, runs.front(), positioned.data(), onPdf);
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
        showRun(context, run, byRun.data() + start, onPdf);
        start += run.count;
    }
}

// The underline runs under spaces too, as the printer strikes it: one rule for each stretch
// of cells that touch on a line, so that a line's rule is one rectangle, not one a cell.
void drawUnderlines(cairo_t* context, const std::vector<Glyph>& glyphs) {
    size_t inPath = 0;
    int32_t y = 0;
    int32_t left = 0;
    int32_t right = INT32_MIN;  // none yet
    const auto rule = [&] {
        if (right == INT32_MIN) return;
        cairo_rectangle(context, (leftLimit + left) / unitsPerPoint,
                        y / unitsPerPoint + underlineBelowHead - underlineThickness / 2, (right - left) / unitsPerPoint,
                        underlineThickness);
        if (++inPath < rectanglesPerFill) return;
        cairo_fill(context);
        inPath = 0;
    };
    for (const Glyph& g : glyphs) {
        if (!(g.styles & Style::underline)) continue;
        if (right != INT32_MIN && g.y == y && g.x >= left && g.x <= right) {
            right = std::max(right, g.x + g.width);
            continue;
        }
        rule();
        y = g.y;
        left = g.x;
        right = g.x + g.width;
    }
    rule();
    cairo_fill(context);
}

}  // namespace

bool drawSheet(cairo_t* context, const std::vector<Glyph>& glyphs, Look look) {
    cairo_set_source_rgb(context, 0, 0, 0);
    ++drawings;
    runs.clear();
    positioned.clear();
    runOf.clear();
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
        positioned.push_back(cairo_glyph_t{at.index, cellLeft(g) + at.offset, headTop(g) + at.baseline});
        const uint32_t run = runFor(*at.font, doubleStrike);
        if (runs.size() > 1) {
            runOf.resize(positioned.size() - 1);  // those before the second run are in the first
            runOf.push_back(run);
        }
    }
    showRuns(context);

    if (stylesMet & Style::underline) drawUnderlines(context, glyphs);
    return cairo_status(context) == CAIRO_STATUS_SUCCESS;
}

std::vector<std::string> takeNotes() {
    std::vector<std::string> taken;
    taken.swap(notes);
    return taken;
}

namespace {

void releaseCaches() {
    if (cachesGone) return;
    dotGlyphs.clear();
    if (dotFont) {
        cairo_scaled_font_destroy(dotFont->scaled);
        cairo_scaled_font_destroy(dotFont->inPdf);
    }
    dotFont = nullptr;
    cells.clear();
    runs = {};
    characters = {};
    clusters = {};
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
    DotFont::release();
}

}  // namespace

void releaseFonts() {
    releaseCaches();
    // cairo and its font matching keep caches for the life of the process; hand them back
    // so that a leak checker sees only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace PageRenderer
