// Rendering, checked on the raster: prnview writes a PDF, pdftoppm turns it into grey pixels,
// and the ink must be in the character cells the printer used and nowhere else.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "printer_streams.h"
#include "scratch.h"

namespace {

using Scratch::GreyImage;

constexpr int dpi = 144;
constexpr double pixelsPerPoint = dpi / 72.0;

// The page layout in points: column 0 a quarter inch in, 10 cpi, lines of 1/6 inch, letters
// 7 points high from the head position down.
constexpr double leftLimit = 18;
constexpr double picaCell = 7.2;
constexpr double lineHeight = 12;
constexpr double capitalHeight = 7;
constexpr double headHeight = 9;  // the 9 pins, from the head position down

struct Box {
    double left, top, right, bottom;  // points
};

Box cellBox(int column, int line, int cells = 1, double cell = picaCell) {
    const double left = leftLimit + column * picaCell;
    return {left, line * lineHeight, left + cells * cell, line * lineHeight + capitalHeight};
}

// The strip of paper the head's pins cover at a line: all the ink a line may have.
Box headBox(int column, int line, int cells) {
    const Box capitals = cellBox(column, line, cells);
    return {capitals.left, capitals.top, capitals.right, capitals.top + headHeight};
}

Box widened(const Box& b, double by) { return {b.left - by, b.top - by, b.right + by, b.bottom + by}; }

bool inside(const Box& b, int x, int y) {
    const double px = (x + 0.5) / pixelsPerPoint;
    const double py = (y + 0.5) / pixelsPerPoint;
    return px >= b.left && px < b.right && py >= b.top && py < b.bottom;
}

int inkIn(const GreyImage& image, const Box& b) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) count += inside(b, x, y) && image.inked(x, y);
    }
    return count;
}

int inkOutside(const GreyImage& image, const std::vector<Box>& boxes) {
    int count = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return inside(b, x, y); });
            count += !covered && image.inked(x, y);
        }
    }
    return count;
}

// Leftmost and rightmost inked column inside a box, in points; -1, -1 if none.
std::pair<double, double> inkSpan(const GreyImage& image, const Box& b) {
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!inside(b, x, y) || !image.inked(x, y)) continue;
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
        }
    }
    if (first < 0) return {-1, -1};
    return {first / pixelsPerPoint, (last + 1) / pixelsPerPoint};
}

double inkCentre(const GreyImage& image, const Box& b) {
    const auto [left, right] = inkSpan(image, b);
    return (left + right) / 2;
}

// Pixels of a box on one page whose ink differs from the same place in a box of the same
// size on another, where beyond the sheet's edge is no ink; the boxes must lie a whole number
// of pixels apart.
int inkDifference(const GreyImage& first, const Box& a, const GreyImage& second, const Box& b) {
    const int dx = static_cast<int>(std::lround((b.left - a.left) * pixelsPerPoint));
    const int dy = static_cast<int>(std::lround((b.top - a.top) * pixelsPerPoint));
    int count = 0;
    for (int y = 0; y < first.height; ++y) {
        for (int x = 0; x < first.width; ++x) {
            if (!inside(a, x, y)) continue;
            const int x2 = x + dx;
            const int y2 = y + dy;
            const bool there = x2 >= 0 && y2 >= 0 && x2 < second.width && y2 < second.height && second.inked(x2, y2);
            count += first.inked(x, y) != there;
        }
    }
    return count;
}

// How far the tops of the strokes in a box lie right of their feet, in points.
double lean(const GreyImage& image, const Box& line) {
    const Box tops{line.left, line.top, line.right, line.top + 2};
    const Box feet{line.left, line.top + 5, line.right, line.top + 7};
    return inkCentre(image, tops) - inkCentre(image, feet);
}

// A fontconfig configuration that knows only the upright faces prnview draws with (of DejaVu
// Sans Mono and DejaVu Sans, roman and bold, as this machine's fontconfig finds them), as a
// machine with no more fonts than fonts-dejavu-core has.
class UprightFacesOnly {
public:
    UprightFacesOnly() {
        namespace fs = std::filesystem;
        const fs::path fonts = fs::path(dir.path) / "fonts";
        fs::create_directory(fonts);
        int n = 0;
        for (const char* family : {"DejaVu Sans Mono", "DejaVu Sans"}) {
            for (const int weight : {FC_WEIGHT_MEDIUM, FC_WEIGHT_BOLD}) {
                const std::string file = uprightFile(family, weight);
                if (file.empty()) continue;
                fs::create_symlink(file, fonts / (std::to_string(n++) + "-" + fs::path(file).filename().string()));
            }
        }
        found = n;
        // Fontconfig keeps its configuration for the life of the process; hand it back, as the
        // renderer does, so that a leak checker sees only the test's own memory.
        FcFini();
        const std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + fonts.string() +
                                 "</dir>\n  <cachedir>" + dir.file("cache") + "</cachedir>\n</fontconfig>\n";
        Scratch::writeFile(dir.file("fonts.conf"), {conf.begin(), conf.end()});
    }

    // Faces found; four where the DejaVu fonts are installed.
    int found = 0;
    std::string environment() const { return "FONTCONFIG_FILE=" + Scratch::quoted(dir.file("fonts.conf")) + " "; }

private:
    static std::string uprightFile(const char* family, int weight) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        std::string found;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            found = reinterpret_cast<const char*>(file);
        }
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        return found;
    }

    Scratch::Directory dir;
};

class Rendering : public testing::Test {
protected:
    void SetUp() override {
        if (!Scratch::toolAvailable("pdftoppm") || !Scratch::toolAvailable("pdfinfo")) {
            GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are needed";
        }
    }

    // environment: variables for prnview, as "NAME=value ".
    std::string renderPdf(const std::string& stream, const std::string& options = "",
                          const std::string& environment = "") {
        const std::string input = dir.file("stream.prn");
        const std::string pdf = dir.file("pages.pdf");
        Scratch::writeFile(input, {stream.begin(), stream.end()});
        const Scratch::Result r = Scratch::run(environment + std::string(PRNVIEW_BINARY) + " " + options + " -o " +
                                               Scratch::quoted(pdf) + " " + Scratch::quoted(input));
        EXPECT_EQ(r.status, 0) << r.err;
        return pdf;
    }

    std::vector<GreyImage> render(const std::string& stream, const std::string& options = "",
                                  const std::string& environment = "") {
        const Scratch::Directory pages;
        return Scratch::rasterise(renderPdf(stream, options, environment), dpi, pages);
    }

    // The pages as prnview rasterises them itself, as PNG at the same resolution.
    std::vector<GreyImage> renderPng(const std::string& stream, const std::string& options,
                                     const std::string& environment) {
        const Scratch::Directory pages;
        Scratch::writeFile(dir.file("stream.prn"), {stream.begin(), stream.end()});
        const Scratch::Result r = Scratch::run(
            environment + std::string(PRNVIEW_BINARY) + " " + options + " --dpi " + std::to_string(dpi) + " -o " +
            Scratch::quoted(pages.file("page-%d.png")) + " " + Scratch::quoted(dir.file("stream.prn")));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<GreyImage> images;
        for (int page = 1; std::filesystem::exists(pages.file("page-" + std::to_string(page) + ".png")); ++page) {
            cairo_surface_t* png =
                cairo_image_surface_create_from_png(pages.file("page-" + std::to_string(page) + ".png").c_str());
            EXPECT_EQ(cairo_surface_get_type(png), CAIRO_SURFACE_TYPE_IMAGE);
            EXPECT_EQ(cairo_image_surface_get_format(png), CAIRO_FORMAT_RGB24);
            GreyImage image;
            image.width = cairo_image_surface_get_width(png);
            image.height = cairo_image_surface_get_height(png);
            for (int y = 0; y < image.height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) +
                                                                    y * cairo_image_surface_get_stride(png));
                for (int x = 0; x < image.width; ++x) image.pixels.push_back(static_cast<uint8_t>(row[x] & 0xff));
            }
            cairo_surface_destroy(png);
            images.push_back(std::move(image));
        }
        return images;
    }

    Scratch::Directory dir;
};

// In both looks: outlines and head dots.
class Looks : public Rendering, public testing::WithParamInterface<const char*> {};

TEST_P(Looks, InkInEveryGlyphCellAndNowhereElse) {
    const std::string stream = "\n\n\n" + std::string(10, ' ') + "HHHH\f" + std::string(20, '\n') +
                               std::string(40, ' ') +
                               "MW\x1bM"
                               "MW\r\n";
    const std::vector<GreyImage> pages = render(stream, GetParam());
    ASSERT_EQ(pages.size(), 2u);

    std::vector<Box> first;
    for (int column = 10; column < 14; ++column) first.push_back(cellBox(column, 3));
    for (const Box& cell : first) EXPECT_GT(inkIn(pages[0], cell), 10);
    EXPECT_EQ(inkOutside(pages[0], {widened(cellBox(10, 3, 4), 0.7)}), 0);

    // Two pica cells, then two elite cells of 6 points.
    const Box pica = cellBox(40, 20, 2);
    const Box elite{pica.right, pica.top, pica.right + 12, pica.bottom};
    EXPECT_GT(inkIn(pages[1], pica), 20);
    EXPECT_GT(inkIn(pages[1], elite), 20);
    EXPECT_EQ(inkOutside(pages[1], {widened(Box{pica.left, pica.top, elite.right, pica.bottom}, 0.7)}), 0);
}

// The head's top pin strikes at the line's position and the others below it: the letters
// and the glyphs that would reach above pin 1 or below pin 9 (accented capitals, box
// drawing, blocks) are fitted into the head, so that a line at the top of the sheet is
// printed whole and the marks above a capital are printed too.
TEST_P(Looks, ALineAtTheTopOfTheSheetPrintsWholeAndInsideTheHead) {
    // A in column 0, its umlaut form five cells (36 points, a whole number of pixels) on.
    const std::string line = "A    \x8e dlO([|gj_ \x8f\x90\xa5\x99\x9a\xb3\xc5\xdb\xdc\xdf\xf4\xf5";
    const int cells = static_cast<int>(line.size());
    const std::vector<GreyImage> pages = render(line + "\r\n\f" + std::string(6, '\n') + line + "\r\n", GetParam());
    ASSERT_EQ(pages.size(), 2u);

    // Six lines down the second sheet, the line has no ink above its position or below pin 9
    // (give or take half a pixel, where the rasteriser smooths an edge).
    const Box lower = headBox(0, 6, cells);
    EXPECT_GT(inkIn(pages[1], lower), 500);
    EXPECT_EQ(inkOutside(pages[1], {widened(lower, 0.25)}), 0);

    // At the top of the first sheet it is the same, pixel for pixel, from the sheet's edge down.
    const auto below = [](const Box& b) { return Box{b.left - 3, b.top, b.right + 3, b.bottom + 3}; };
    EXPECT_EQ(inkDifference(pages[1], below(lower), pages[0], below(headBox(0, 0, cells))), 0);

    // The umlaut is printed in the dots too, at the top of the sheet as elsewhere.
    EXPECT_GT(inkDifference(pages[0], headBox(0, 0, 1), pages[0], headBox(5, 0, 1)), 10)
        << "the umlaut form is drawn as A";
}

INSTANTIATE_TEST_SUITE_P(Outlines, Looks, testing::Values("--font"));
INSTANTIATE_TEST_SUITE_P(Dots, Looks, testing::Values("--dots"));

// Each glyph's dots are drawn once a document and placed wherever the glyph is printed, as a
// font's glyphs are: pages of test print cost about as much in the dot look as in the font, in
// PDF and in SVG.
TEST_F(Rendering, TheDotLookCostsAboutWhatTheFontCosts) {
    Scratch::writeFile(dir.file("stream.prn"), PrinterStreams::testPrintPages(20));
    const auto bytesOf = [&](const char* look, const char* output) {
        const Scratch::Directory out;
        const Scratch::Result r =
            Scratch::run(std::string(PRNVIEW_BINARY) + " " + look + " -o " + Scratch::quoted(out.file(output)) + " " +
                         Scratch::quoted(dir.file("stream.prn")));
        EXPECT_EQ(r.status, 0) << r.err;
        uintmax_t bytes = 0;
        for (const std::string& name : out.names()) bytes += std::filesystem::file_size(out.file(name));
        return bytes;
    };
    for (const char* output : {"pages.pdf", "page-%d.svg"}) {
        const uintmax_t font = bytesOf("--font", output);
        const uintmax_t dots = bytesOf("--dots", output);
        EXPECT_GT(font, 0u) << output;
        EXPECT_LT(dots, 2 * font) << output;
    }
}

// A reader finds the printed characters in the PDF in both looks, in the order printed, on
// the first page and on the later ones (where the dot font's glyphs are used again).
TEST_F(Rendering, TheTextOfThePagesIsFoundInBothLooks) {
    const std::string lines = "NOW IS THE TIME\r\nFOR ALL GOOD MEN\r\n\x1bMTO COME TO THE AID\r\n";
    for (const char* look : {"--font", "--dots"}) {
        const std::string pdf = renderPdf(lines + "\f" + lines, look);
        const std::string text = Scratch::run("pdftotext -layout " + Scratch::quoted(pdf) + " -").out;
        const std::string page = "NOW IS THE TIME\nFOR ALL GOOD MEN\nTO COME TO THE AID\n";
        EXPECT_NE(text.find(page + "\f" + page), std::string::npos) << look << ": " << text;
    }
}

TEST_F(Rendering, PageCountFollowsTheFormFeeds) {
    struct Case {
        std::string stream;
        int pages;
    };
    const Case cases[] = {{"A", 1}, {"A\fB\fC", 3}, {"A\f\f\f", 3}, {std::string(67, '\n') + "X", 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(Scratch::pdfPageCount(renderPdf(c.stream)), c.pages) << testing::PrintToString(c.stream);
    }
}

// Each print mode must change the ink of a line of "HHHH" in a way a reader can see.
struct StyleCase {
    const char* name;
    const char* switchOn;
    std::function<void(const GreyImage&, const Box& plain, const Box& styled)> check;
};

void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }

class Styles : public Rendering, public testing::WithParamInterface<StyleCase> {};

TEST_P(Styles, AreVisibleInBothLooks) {
    const StyleCase& c = GetParam();
    for (const char* look : {"--font", "--dots"}) {
        SCOPED_TRACE(look);
        const std::vector<GreyImage> pages = render(std::string("HHHH\r\n\n") + c.switchOn + "HHHH\r\n", look);
        ASSERT_EQ(pages.size(), 1u);
        const Box plain = widened(Box{leftLimit, 0, leftLimit + 8 * 2 * picaCell, lineHeight}, -0.1);
        const Box styled{plain.left, plain.top + 2 * lineHeight, plain.right, plain.bottom + 2 * lineHeight};
        c.check(pages[0], plain, styled);
    }
}

Box band(const Box& b, double from, double to) { return {b.left, b.top + from, b.right, b.top + to}; }

INSTANTIATE_TEST_SUITE_P(Modes, Styles,
                         testing::Values(StyleCase{"Underline", "\x1b-1",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       // A rule along the bottom pin under all four cells.
                                                       const Box rule = band(styled, 8, 9);
                                                       const auto [left, right] = inkSpan(page, rule);
                                                       EXPECT_LE(left, leftLimit + 0.5);
                                                       EXPECT_GE(right, leftLimit + 4 * picaCell - 0.5);
                                                       EXPECT_EQ(inkIn(page, band(plain, 8, 9)), 0);
                                                   }},
                                         StyleCase{"DoubleWidth", "\x1bW1",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       const auto [plainLeft, plainRight] = inkSpan(page, plain);
                                                       const auto [styledLeft, styledRight] = inkSpan(page, styled);
                                                       EXPECT_GT(styledRight - styledLeft,
                                                                 1.8 * (plainRight - plainLeft));
                                                   }},
                                         StyleCase{"Condensed", "\x0f",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       const auto [plainLeft, plainRight] = inkSpan(page, plain);
                                                       const auto [styledLeft, styledRight] = inkSpan(page, styled);
                                                       EXPECT_LT(styledRight - styledLeft,
                                                                 0.65 * (plainRight - plainLeft));
                                                   }},
                                         StyleCase{"Emphasized",
                                                   "\x1b"
                                                   "E",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       EXPECT_GT(inkIn(page, styled), 1.2 * inkIn(page, plain));
                                                   }},
                                         StyleCase{"DoubleStrike", "\x1bG",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       EXPECT_GT(inkIn(page, styled), 1.05 * inkIn(page, plain));
                                                   }},
                                         StyleCase{"Italic",
                                                   "\x1b"
                                                   "4",
                                                   [](const GreyImage& page, const Box& plain, const Box& styled) {
                                                       // The tops of the strokes lean right of their feet.
                                                       const double plainLean = inkCentre(page, band(plain, 0, 2)) -
                                                                                inkCentre(page, band(plain, 5, 7));
                                                       const double styledLean = inkCentre(page, band(styled, 0, 2)) -
                                                                                 inkCentre(page, band(styled, 5, 7));
                                                       EXPECT_NEAR(plainLean, 0, 0.3);
                                                       EXPECT_GT(styledLean, 0.7);
                                                   }}),
                         [](const testing::TestParamInfo<StyleCase>& param) { return std::string(param.param.name); });

// Italic leans in both looks and in every face, whether the machine has slanted faces or, as
// one with fonts-dejavu-core alone, only upright ones, which are then slanted.
// The dot look is measured on prnview's own raster: a PDF reader rasterises each glyph of the
// dot font once and puts it on its pixel grid, which moves the ink of a glyph by a pixel, as
// much as the lean is measured to.
struct ItalicCase {
    const char* name;
    const char* options;
    bool uprightFacesOnly;
    bool ownRaster;
};

void PrintTo(const ItalicCase& c, std::ostream* os) { *os << c.name; }

class Italic : public Rendering, public testing::WithParamInterface<ItalicCase> {};

TEST_P(Italic, LeansInEveryFaceAndStaysInItsCells) {
    const ItalicCase& c = GetParam();
    const UprightFacesOnly upright;
    if (c.uprightFacesOnly) {
        ASSERT_EQ(upright.found, 4) << "the upright DejaVu faces are needed";
    }
    // Plain, then italic in the four faces: pica and proportional, roman and bold, a line apart.
    const std::string stream =
        "HHHH\r\n\n"
        "\x1b"
        "4HHHH\r\n\n"
        "\x1b"
        "EHHHH\r\n\n"
        "\x1bp1\x1b"
        "FHHHH\r\n\n"
        "\x1b"
        "EHHHH\r\n";
    const std::string environment = c.uprightFacesOnly ? upright.environment() : "";
    const std::vector<GreyImage> pages =
        c.ownRaster ? renderPng(stream, c.options, environment) : render(stream, c.options, environment);
    ASSERT_EQ(pages.size(), 1u);

    EXPECT_NEAR(lean(pages[0], cellBox(0, 0, 8)), 0, 0.3) << "plain";
    const char* const faces[] = {"pica", "pica bold", "proportional", "proportional bold"};
    for (int face = 0; face < 4; ++face) {
        EXPECT_GT(lean(pages[0], cellBox(0, 2 + 2 * face, 8)), 0.7) << faces[face];
    }
    // Slanted about the middle of the capitals, as the slanted faces are drawn: the pica
    // lines keep to their four cells, give or take a pixel.
    std::vector<Box> lines;
    for (int line = 0; line <= 8; line += 2) {
        const Box cells = cellBox(0, line, line <= 4 ? 4 : 8);
        lines.push_back({cells.left - 0.4, cells.top - 0.7, cells.right + 0.4, cells.bottom + 0.7});
    }
    EXPECT_EQ(inkOutside(pages[0], lines), 0);
}

INSTANTIATE_TEST_SUITE_P(Faces, Italic,
                         testing::Values(ItalicCase{"Outlines", "--font", false, false},
                                         ItalicCase{"Dots", "--dots", false, true},
                                         ItalicCase{"OutlinesFromUprightFaces", "--font", true, false},
                                         ItalicCase{"DotsFromUprightFaces", "--dots", true, true}),
                         [](const testing::TestParamInfo<ItalicCase>& param) { return std::string(param.param.name); });

}  // namespace
