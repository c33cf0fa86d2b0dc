// The printer's state kept between jobs: a stream broken anywhere, with the state saved and
// loaded at the break, prints what the whole stream prints; a state the printer could not
// have reached is not taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interpreter.h"
#include "printer_state.h"
#include "printer_streams.h"

namespace {

using namespace std::string_literals;
using Interpreter::Glyph;

constexpr int32_t letterHeight = 11 * Interpreter::unitsPerInch;

// What a run leaves behind for comparison: glyphs in the order printed, the sheet number carried
// by each SheetEnd, and the count that finish returns.
struct Printout {
    std::vector<Glyph> glyphs;
    std::vector<int32_t> sheetEnds;
    int32_t sheets = 0;
};

// Takes the printer's events; the glyphs on the sheet under the head go to ink.
void take(Interpreter::Printer& p, Printout& out, std::vector<Glyph>& ink) {
    // The ink carries over from call to call, so one printout needs the same vector throughout.
    // Clearing the events at the end keeps the next call from counting them twice.
    for (const Interpreter::Event& e : p.events) {
        if (e.kind == Interpreter::EventKind::SheetEnd) {
            out.sheetEnds.push_back(e.glyph.sheet);
            ink.clear();
            continue;
        }
        out.glyphs.push_back(e.glyph);
        ink.push_back(e.glyph);
    }
    p.events.clear();
    p.warnings.clear();
}

Printout inOneRun(const std::vector<uint8_t>& bytes) {
    Interpreter::Printer p;
    Interpreter::start(p, letterHeight);
    Interpreter::feed(p, bytes.data(), bytes.size());
    Printout out;
    std::vector<Glyph> ink;
    // Finishing comes before taking, so that events it adds are collected too.
    out.sheets = Interpreter::finish(p);
    take(p, out, ink);
    return out;
}

// The stream as two jobs on a printer that kept its state between them.
Printout inTwoJobs(const std::vector<uint8_t>& bytes, size_t split) {
    Interpreter::Printer first;
    Interpreter::start(first, letterHeight);
    Interpreter::feed(first, bytes.data(), split);
    Printout out;
    std::vector<Glyph> ink;
    // The first printer is never finished: its sheet stays open, and the ink on it goes into the
    // saved state.
    take(first, out, ink);
    // Odd splits also save seven bytes of drawn-ahead data holding a zero, line breaks and a line
    // reading "end", like the state's own last line. The length is given because a plain C string
    // would stop at the first zero.
    const std::string saved = PrinterState::save(first, ink, split % 2 ? std::string("\0\nend\n\xff", 7) : "");

    Interpreter::Printer second;
    std::vector<Glyph> loadedInk;
    std::string drawnAhead;
    EXPECT_TRUE(PrinterState::load(saved, letterHeight, second, loadedInk, drawnAhead)) << saved;
    EXPECT_EQ(loadedInk, ink);
    EXPECT_EQ(PrinterState::save(second, loadedInk, drawnAhead), saved) << "the same state, saved again";
    Interpreter::feed(second, bytes.data() + split, bytes.size() - split);
    out.sheets = Interpreter::finish(second);
    // The output and ink go on from the first job, so the result covers both halves.
    take(second, out, ink);
    return out;
}

void expectSame(const Printout& a, const Printout& b) {
    EXPECT_EQ(a.glyphs, b.glyphs);
    EXPECT_EQ(a.sheetEnds, b.sheetEnds);
    EXPECT_EQ(a.sheets, b.sheets);
}

TEST(PrinterState, AStreamBrokenAnywhereIntoTwoJobsPrintsAsOneRun) {
    PrinterStreams::Channel walk;
    int reverseFeed = 24;
    PrinterStreams::walkAllYes(walk, reverseFeed);
    PrinterStreams::testPrint(walk, 3);
    // The literals are split after \x1b where the next letter is a hex digit, or "\x1bC" would be
    // read as one number. The s suffix keeps the text beyond the zero bytes.
    const std::string more =
        "\x1b"
        "C\x02"
        "AB\x08_\x1b"
        "D\x05\x0a\x00\tTAB\x18"
        "CANCELLED\r\n\x1bj\x30OVER\x0c"
        "\x1b"
        "K\x03\x00\x01\x02\x03"
        "AFTER GRAPHICS\x1b"
        "N\x02"
        "SKIP\r\n\n\n\n\n\n"
        "\x1b@\x0cON THE NEXT SHEET\r\n"s;
    walk.bytes.insert(walk.bytes.end(), more.begin(), more.end());
    const Printout whole = inOneRun(walk.bytes);
    ASSERT_GT(whole.glyphs.size(), 100u);
    ASSERT_GT(whole.sheetEnds.size(), 0u);
    // Both ends are included: at 0 the first job is empty, at the full size the second one is.
    for (size_t split = 0; split <= walk.bytes.size(); ++split) {
        SCOPED_TRACE(split);
        expectSame(inTwoJobs(walk.bytes, split), whole);
        // One broken split is enough to report; the rest would repeat much the same output.
        if (HasFailure()) break;
    }
}

TEST(PrinterState, AStateThePrinterCouldNotHaveReachedIsNotTaken) {
    Interpreter::Printer p;
    Interpreter::start(p, letterHeight);
    // No sheet ends here, so the ink holds both words. Its first glyph is L, character 76, on
    // sheet 0, which is the line the glyph changes below look for.
    const std::string bytes = "\x1bW1LINE\r\n\x1bQ\x28WIDE";
    Interpreter::feed(p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Printout out;
    std::vector<Glyph> ink;
    take(p, out, ink);
    const std::string saved = PrinterState::save(p, ink, "RASTER");

    // Each change replaces the first line that starts with the text.
    const struct {
        const char* what;
        const char* line;
        const char* becomes;
    } changes[] = {
        {"another version", "prnview printer state 1", "prnview printer state 2"},
        {"other paper", "sheetHeight ", "sheetHeight 25920"},
        {"a page of no length", "formLength ", "formLength 0"},
        {"a right margin left of the left one", "rightMargin ", "rightMargin 0"},
        {"the head above its sheet", "position ", "position 99999999"},
        {"a sequence that is not one", "sequence ", "sequence 1 65"},
        {"a mode that is neither on nor off", "modes.doubleWidth ", "modes.doubleWidth 2"},
        {"a glyph of no pitch", "76 0 0 0 ", "76 0 0 0 36 9 0"},
        {"a glyph on another sheet", "76 0 0 0 ", "76 1 0 0 36 0 16"},
        {"the end cut off", "end", ""},
        {"ink drawn ahead longer than it is", "drawnAhead ", "drawnAhead 99"},
        {"words for numbers", "x ", "x many"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        std::string text = saved;
        size_t at = 0;
        // The state's first line has no line break before it, so it is matched at the start of the
        // text. Any other line is searched for with its preceding break, which is then stepped
        // over.
        if (text.rfind(c.line, 0) != 0) {
            at = text.find(std::string("\n") + c.line);
            ASSERT_NE(at, std::string::npos) << saved;
            ++at;
        }
        // Replaces up to the line break but not the break itself, so the lines after it stay as
        // they were.
        text.replace(at, text.find('\n', at) - at, c.becomes);
        Interpreter::Printer loaded;
        // Both start out filled, so finding them empty afterwards shows that the refused load
        // cleared them.
        std::vector<Glyph> loadedInk{Glyph{}};
        std::string drawnAhead = "x";
        EXPECT_FALSE(PrinterState::load(text, letterHeight, loaded, loadedInk, drawnAhead)) << text;
        EXPECT_TRUE(loadedInk.empty());
        EXPECT_TRUE(drawnAhead.empty());
        Interpreter::Printer fresh;
        Interpreter::start(fresh, letterHeight);
        // Saving both printers without ink compares their whole saved state at once, so nothing
        // from the refused text may remain.
        EXPECT_EQ(PrinterState::save(loaded, {}), PrinterState::save(fresh, {})) << "as switched on";
    }
}

}  // namespace
