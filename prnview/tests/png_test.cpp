// PNG pages: 8-bit grey, drawn in bands on tall pages, and pixel for pixel what drawing the
// whole sheet on one colour surface gives.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "interpreter.h"
#include "page_renderer.h"
#include "printer_streams.h"
#include "scratch.h"

namespace {

// The glyphs of the first sheet of a stream.
std::vector<Interpreter::Glyph> firstSheet(const std::vector<uint8_t>& stream, int32_t sheetHeight) {
    Interpreter::Printer printer;
    Interpreter::start(printer, sheetHeight);
    Interpreter::feed(printer, stream.data(), stream.size());
    Interpreter::finish(printer);
    std::vector<Interpreter::Glyph> glyphs;
    for (const Interpreter::Event& e : printer.events) {
        // Stopping at the first SheetEnd leaves out the glyphs of later sheets; a stream without
        // that event gives all its glyphs.
        if (e.kind == Interpreter::EventKind::SheetEnd) break;
        glyphs.push_back(e.glyph);
    }
    return glyphs;
}

// The sheet drawn in one piece on a colour surface, as a reference.
cairo_surface_t* referencePage(const std::vector<Interpreter::Glyph>& glyphs, double widthPoints, double heightPoints,
                               int dpi, PageRenderer::Look look) {
    const double scale = dpi / 72.0;
    // At 150 dpi the scale is 2.0833, so a Letter page of 612 by 792 points becomes 1275 by 1650
    // pixels. Rounding keeps a product just under a whole number from losing a pixel in the cast.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::lround(widthPoints * scale)),
                                   static_cast<int>(std::lround(heightPoints * scale)));
    cairo_t* context = cairo_create(surface);
    cairo_scale(context, scale, scale);
    // A new RGB24 surface is all zeros, which is black, so the paper is painted white before any
    // ink.
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    // EXPECT, not ASSERT: ASSERT returns without a value, and this function has to hand back the
    // surface, which the caller destroys.
    EXPECT_TRUE(PageRenderer::drawSheet(context, glyphs, look));
    cairo_destroy(context);
    // Needed before the pixels are read directly through cairo_image_surface_get_data.
    cairo_surface_flush(surface);
    return surface;
}

// Pixels that differ between two decoded pages, comparing the colour channels; -1 when the
// sizes differ.
long differingPixels(cairo_surface_t* a, cairo_surface_t* b) {
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) return -1;
    long differing = 0;
    for (int y = 0; y < height; ++y) {
        // The stride counts bytes and may be more than four times the width, so it is applied to
        // the byte pointer before the cast to pixels.
        const auto* rowA =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
        const auto* rowB =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
        // The mask drops the top byte, which RGB24 leaves unused and which could differ between
        // pages that look the same.
        for (int x = 0; x < width; ++x) differing += (rowA[x] & 0xffffff) != (rowB[x] & 0xffffff);
    }
    return differing;
}

// Counts pixels whose blue byte is under 128; on a grey page the three channels are equal, so one
// is enough. The tests ask for more than 1000 so that two blank pages cannot pass as equal.
long inkedPixels(cairo_surface_t* page) {
    long inked = 0;
    for (int y = 0; y < cairo_image_surface_get_height(page); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(page) +
                                                            y * cairo_image_surface_get_stride(page));
        for (int x = 0; x < cairo_image_surface_get_width(page); ++x) inked += (row[x] & 0xff) < 128;
    }
    return inked;
}

// What korvanex prints for the walk answered Y throughout and a test print of `lines` lines.
std::vector<uint8_t> walkAndTestPrint(int lines) {
    PrinterStreams::Channel channel;
    int reverseFeed = 24;
    PrinterStreams::walkAllYes(channel, reverseFeed);
    PrinterStreams::testPrint(channel, lines);
    return channel.bytes;
}

// The options go to prnview, while dpi, size and look build the reference, so both halves must
// describe the same page. Where the options leave something out, as "--font" does with paper and
// resolution, the case also pins prnview's default: 8.5 by 11 inches at 150 dpi.
struct PngCase {
    const char* name;
    const char* options;
    int dpi;
    double widthInches, heightInches;
    PageRenderer::Look look;
};

// GoogleTest finds this by argument type and shows the name in its messages instead of the bytes
// of the struct.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

// The parameterised cases run as Sizes/PngPages; the plain tests below share the name but not this
// fixture.
class PngPages : public testing::TestWithParam<PngCase> {};

TEST_P(PngPages, AreGreyAndPixelForPixelTheDrawnSheet) {
    const PngCase& c = GetParam();
    const std::vector<uint8_t> stream = walkAndTestPrint(40);
    const Scratch::Directory dir;
    Scratch::writeFile(dir.file("stream.prn"), stream);
    const Scratch::Result r =
        Scratch::run(std::string(PRNVIEW_BINARY) + " " + c.options + " -o " + Scratch::quoted(dir.file("page-%d.png")) +
                     " " + Scratch::quoted(dir.file("stream.prn")));
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string png = Scratch::readFile(dir.file("page-1.png"));
    // In a PNG file the 8-byte signature, 8 bytes of chunk length and type, and 4 bytes each of
    // width and height put the bit depth at byte 24 and the colour type at 25. They are read from
    // the file because the decoded surface no longer shows how the grey was stored.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 0) << "colour type: grey";

    cairo_surface_t* written = cairo_image_surface_create_from_png(dir.file("page-1.png").c_str());
    ASSERT_EQ(cairo_surface_status(written), CAIRO_STATUS_SUCCESS);
    // The reference must break its sheets at the same height as prnview, or its first sheet would
    // hold other glyphs.
    const auto sheetHeight = static_cast<int32_t>(std::lround(c.heightInches * Interpreter::unitsPerInch));
    cairo_surface_t* reference =
        referencePage(firstSheet(stream, sheetHeight), c.widthInches * 72, c.heightInches * 72, c.dpi, c.look);
    EXPECT_GT(inkedPixels(reference), 1000);
    EXPECT_EQ(differingPixels(written, reference), 0);
    cairo_surface_destroy(written);
    cairo_surface_destroy(reference);
    PageRenderer::releaseFonts();
}

// The tall cases are 5100 by 18000 pixels, so each whole page held in memory here takes about 367
// MB at four bytes a pixel.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PngPages,
    testing::Values(PngCase{"Letter", "--font", 150, 8.5, 11, PageRenderer::Look::Font},
                    PngCase{"Dots", "--dots --dpi 100", 100, 8.5, 11, PageRenderer::Look::Dots},
                    PngCase{"DotsByDefault", "", 150, 8.5, 11, PageRenderer::Look::Dots},
                    // Drawn in several bands.
                    PngCase{"TallInBands", "--font --paper 8.5x30 --dpi 600", 600, 8.5, 30, PageRenderer::Look::Font},
                    PngCase{"TallDotsInBands", "--paper 8.5x30 --dpi 600", 600, 8.5, 30, PageRenderer::Look::Dots}),
    [](const testing::TestParamInfo<PngCase>& param) { return std::string(param.param.name); });

// A desktop's font settings, as a distribution's defaults give them to every program
// (subpixel order rgb, slight hinting, the LCD filter), change nothing on the page: its
// pixels are the printer's, not the screen's. They replace what this machine's own files
// say, which on some releases is no subpixel order.
TEST(PngPages, AreTheSameWhateverFontSettingsTheDesktopAsks) {
    const Scratch::Directory dir;
    Scratch::writeFile(dir.file("stream.prn"), walkAndTestPrint(4));
    // The system's configuration is included first, so its fonts are still found, and the edits
    // after it override its settings.
    const std::string desktop =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <match target=\"pattern\"><edit name=\"rgba\" mode=\"assign_replace\"><const>rgb</const></edit></match>\n"
        "  <match target=\"pattern\"><edit name=\"hintstyle\" "
        "mode=\"assign_replace\"><const>hintslight</const></edit></match>\n"
        "  <match target=\"pattern\"><edit name=\"lcdfilter\" "
        "mode=\"assign_replace\"><const>lcddefault</const></edit></match>\n"
        "</fontconfig>\n";
    Scratch::writeFile(dir.file("desktop.conf"), std::vector<uint8_t>(desktop.begin(), desktop.end()));
    const auto render = [&](const std::string& environment, const std::string& png) {
        const Scratch::Result r = Scratch::run(environment + PRNVIEW_BINARY + " -o " + Scratch::quoted(dir.file(png)) +
                                               " " + Scratch::quoted(dir.file("stream.prn")));
        EXPECT_EQ(r.status, 0) << png << ": " << r.err;
    };
    render("", "plain.png");
    render("FONTCONFIG_FILE=" + Scratch::quoted(dir.file("desktop.conf")) + " ", "desktop.png");
    const std::string plain = Scratch::readFile(dir.file("plain.png"));
    const std::string onTheDesktop = Scratch::readFile(dir.file("desktop.png"));
    ASSERT_GT(onTheDesktop.size(), 26u);
    EXPECT_EQ(onTheDesktop[25], 0) << "colour type: grey";
    cairo_surface_t* a = cairo_image_surface_create_from_png(dir.file("plain.png").c_str());
    cairo_surface_t* b = cairo_image_surface_create_from_png(dir.file("desktop.png").c_str());
    EXPECT_GT(inkedPixels(a), 1000);
    EXPECT_EQ(differingPixels(a, b), 0);
    // Stricter than the pixel count, since the bytes of the files must match too. EXPECT_TRUE
    // keeps a failure from printing both binary files.
    EXPECT_TRUE(plain == onTheDesktop) << "the two PNG files differ";
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
}

// 30 inches at 1200 dpi is 36000 pixels, over the 32767 a cairo image surface can have on a side.
// 1092 dpi gives 32760 and fits; 1093 would give 32790.
TEST(PngPages, APageTooWideToDrawIsRefusedBeforeDrawing) {
    const Scratch::Directory dir;
    Scratch::writeFile(dir.file("stream.prn"), {'X'});
    const Scratch::Result r =
        Scratch::run(std::string(PRNVIEW_BINARY) + " --paper 30x30 --dpi 1200 -o " +
                     Scratch::quoted(dir.file("page.png")) + " " + Scratch::quoted(dir.file("stream.prn")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("36000 pixels wide at 1200 dpi"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--dpi 1092 or less"), std::string::npos) << r.err;
    // Only the input is left in the directory, so the refusal leaves no empty or partial page
    // behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stream.prn"});
}

}  // namespace
