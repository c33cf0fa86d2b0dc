// What a sheet keeps of the glyphs printed on it, against a plain count of every glyph's
// strikes: byte streams that print in order, come back to spots already struck, or do both.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "interpreter.h"
#include "sheet_glyphs.h"

namespace {

using Interpreter::Glyph;

std::vector<Glyph> glyphsOf(const std::string& text) {
    Interpreter::Printer printer;
    Interpreter::start(printer, 11 * Interpreter::unitsPerInch);
    Interpreter::feed(printer, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Interpreter::finish(printer);
    std::vector<Glyph> glyphs;
    for (const Interpreter::Event& e : printer.events) {
        if (e.kind == Interpreter::EventKind::Glyph) glyphs.push_back(e.glyph);
    }
    return glyphs;
}

// The sheet as it should be: every glyph in the order printed, but none past its fourth
// strike on one spot.
struct Model {
    std::map<std::tuple<uint8_t, int32_t, int32_t, int32_t, int32_t, Interpreter::Pitch, uint8_t>, int> strikes;
    std::vector<Glyph> kept;

    void add(const Glyph& g) {
        int& count = strikes[{g.code, g.sheet, g.x, g.y, g.width, g.pitch, g.styles}];
        if (count == SheetGlyphs::strikesDrawn) return;
        ++count;
        kept.push_back(g);
    }
};

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(SheetGlyphs, KeepsWhatAPlainCountKeeps) {
    const std::string line = "The quick brown fox\r\n";
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"line after line", repeated(line, 60)},
        {"a line struck ten times", repeated("Struck again and again\r", 10) + line},
        {"backspaces over one cell", "A" + repeated("\bA", 9) + "B\r\n"},
        {"in order, then struck again", repeated(line, 20) + repeated("Again\r", 6) + repeated(line, 5)},
        {"back up the sheet onto lines printed", repeated(line, 30) + "\x1bj\xff\x1bj\xff" + repeated(line, 30)},
        {"no line spacing",
         "\x1b"
         "3" +
             std::string(1, '\0') + repeated(line, 12)},
        {"underlined by a second pass", "Title\r" + repeated("_", 5) + "\r\n" + repeated(line, 3)},
    };
    for (const Case& c : cases) {
        SheetGlyphs::Sheet sheet;
        Model model;
        // Twice over one sheet, emptied between: what the first pass counted must not count
        // in the second.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Glyph& g : glyphsOf(c.stream)) {
                SheetGlyphs::add(sheet, g);
                model.add(g);
                ASSERT_EQ(SheetGlyphs::distinct(sheet), model.strikes.size()) << c.name << ", pass " << pass;
            }
            EXPECT_EQ(sheet.glyphs, model.kept) << c.name << ", pass " << pass;
            SheetGlyphs::clear(sheet);
            model = Model{};
        }
    }
}

// Enough different glyphs to make the table of strikes grow several times over.
TEST(SheetGlyphs, CountsEachOfManyGlyphsOnceWhileItGrows) {
    std::string text =
        "\x1b"
        "3\x01";
    for (int i = 0; i < 400; ++i) text += "0123456789ABCDEFGHIJ\r\n";
    text += "\x1bj\xff" + repeated("0123456789ABCDEFGHIJ\r\n", 40);
    SheetGlyphs::Sheet sheet;
    Model model;
    for (const Glyph& g : glyphsOf(text)) {
        SheetGlyphs::add(sheet, g);
        model.add(g);
    }
    EXPECT_EQ(SheetGlyphs::distinct(sheet), model.strikes.size());
    EXPECT_EQ(sheet.glyphs, model.kept);
}

}  // namespace
