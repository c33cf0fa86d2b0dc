// What the web page is sent of a sheet besides its picture: the text of its lines for the layer
// over it, and the strings and pictures as the event stream carries them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_renderer.h"
#include "sheet_picture.h"

namespace {

using Interpreter::Glyph;
using Interpreter::Pitch;

constexpr int32_t cell = Interpreter::unitsPerInch / 10;  // pica
constexpr int32_t line = Interpreter::sixthInch;

// The column steps by the pica cell even for a wider glyph, so a double-width run has to name
// columns two apart. The cast turns codes above 127, negative where char is signed, into plain
// byte values.
Glyph at(char code, int column, int row, int32_t width = cell) {
    return {static_cast<uint8_t>(code), 0, column * cell, row * line, width, Pitch::Pica, 0};
}

std::vector<Glyph> text(const std::string& characters, int column, int row) {
    std::vector<Glyph> glyphs;
    for (size_t i = 0; i < characters.size(); ++i) {
        // A blank strikes nothing and leaves only a jump in x, so lines() has to work the spaces
        // out from the positions.
        if (characters[i] != ' ') glyphs.push_back(at(characters[i], column + static_cast<int>(i), row));
    }
    return glyphs;
}

std::vector<std::string> linesOf(const std::vector<Glyph>& glyphs) {
    std::vector<std::string> found;
    for (const SheetPicture::Line& l : SheetPicture::lines(glyphs)) found.push_back(l.text);
    return found;
}

// With double width the cell is 432 units: W ends at 432, X starts at 864, and the gap of 432
// makes one space where pica cells would make two. In the overstrike case the O came first at its
// spot, so it stays and the stroke is dropped; that rests on the sort being stable.
TEST(SheetText, LinesReadAsPrintedWhateverTheOrderOfStrikes) {
    const struct {
        const char* what;
        std::vector<Glyph> glyphs;
        std::vector<std::string> lines;
    } cases[] = {
        {"words and the gaps between them", text("NOW IS   THE", 0, 0), {"NOW IS   THE"}},
        {"lines top to bottom, each from its first glyph",
         [] {
             // The lower line goes in first, so only sorting by y can bring FIRST to the front.
             auto g = text("SECOND", 4, 2);
             auto first = text("FIRST", 0, 0);
             g.insert(g.end(), first.begin(), first.end());
             return g;
         }(),
         {"FIRST", "SECOND"}},
        {"a line printed again over itself, as double strike does",
         [] {
             auto g = text("BOLD", 0, 0);
             auto again = text("BOLD", 0, 0);
             g.insert(g.end(), again.begin(), again.end());
             return g;
         }(),
         {"BOLD"}},
        {"a character struck over another, as a backspace does", {at('O', 0, 0), at('/', 0, 0), at('K', 1, 0)}, {"OK"}},
        {"a line printed back to front", {at('C', 2, 0), at('B', 1, 0), at('A', 0, 0)}, {"ABC"}},
        {"double width: the gap is counted in its own cells",
         {at('W', 0, 0, 2 * cell), at('X', 4, 0, 2 * cell)},
         {"W X"}},
        {"characters of the PC set as Unicode", {at('\xc9', 0, 0), at('\xb0', 1, 0)}, {"\u2554\u2591"}},
    };
    for (const auto& c : cases) EXPECT_EQ(linesOf(c.glyphs), c.lines) << c.what;
}

TEST(SheetText, ALineTellsWhereItStands) {
    const std::vector<SheetPicture::Line> found = SheetPicture::lines(text("HERE", 5, 3));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].x, 5 * cell);
    EXPECT_EQ(found[0].y, 3 * line);
}

TEST(EventText, JsonStringsCannotBreakOutOfTheirQuotesOrIntoMarkup) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"two\nlines\r\x01", "\"two\\u000alines\\u000d\\u0001\""},
        {"</script><b>", "\"\\u003c/script>\\u003cb>\""},
        {"\u2554 stays", "\"\u2554 stays\""},
    };
    for (const auto& c : cases) EXPECT_EQ(SheetPicture::jsonString(c.text), c.json) << c.text;
}

// The lengths cover one, two and no padding signs. The last case ends in 1a 0a ff, whose final
// digit is number 63, the slash.
TEST(EventText, PicturesTravelAsBase64) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\x89PNG\r\n\x1a\n\xff", 9), "iVBORw0KGgr/"},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(SheetPicture::base64(bytes), encoded) << encoded;
}

TEST(SheetPictureTest, IsDrawnAtTheSizeOfThePageAtItsResolution) {
    const SheetPicture::Paper paper{8 * 2160 + 1080, 11 * 2160, 96, PageRenderer::Look::Font};
    EXPECT_EQ(SheetPicture::pixelWidth(paper), 816);
    EXPECT_EQ(SheetPicture::pixelHeight(paper), 1056);
    const std::string png = SheetPicture::png(text("INK", 0, 0), paper);
    // The reads below reach byte 23, so a shorter result has to stop the test here.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The header's width and height, big-endian.
    auto number = [&](size_t at) {
        // Going through uint8_t keeps a high byte from filling the bits above it with ones. The
        // bytes 00 00 03 30 give 3 * 256 + 48 = 816.
        return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) |
               uint8_t(png[at + 3]);
    };
    EXPECT_EQ(number(16), 816);
    EXPECT_EQ(number(20), 1056);
    PageRenderer::releaseFonts();
}

}  // namespace
