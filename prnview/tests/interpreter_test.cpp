// The interpreter against golden positions: byte streams in, glyph positions and sheet
// breaks out, in units of 1/2160 inch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interpreter.h"
#include "printer_streams.h"

namespace {

using namespace std::string_literals;
using Interpreter::Glyph;
using Interpreter::Pitch;
namespace Style = Interpreter::Style;

// One inch is 2160 units, so the distances used here come out as whole numbers: 360 for 1/6 inch,
// 270 for 1/8, 216 for a pica column, 10 for 1/216. The tests can therefore compare positions
// exactly, without a tolerance.
constexpr int32_t inch = Interpreter::unitsPerInch;
constexpr int32_t sixth = inch / 6;
constexpr int32_t eighth = inch / 8;
constexpr int32_t letterHeight = 11 * inch;

// What one run leaves behind, with the event list split by kind. Order is kept within glyphs and
// within sheet ends, but how the two interleave is lost; a test that needs that has to read the
// printer's events itself.
struct Printout {
    std::vector<Glyph> glyphs;
    // The sheet number carried by each sheet end event, in the order they came.
    std::vector<int32_t> sheetEnds;
    // The return value of finish. It can be one more than the number of sheet ends, since a last
    // sheet that was printed on but not fed out has no end event.
    int32_t sheets = 0;
    std::vector<std::string> warnings;
};

// Runs a whole stream through a fresh printer in a single feed. The events are read after finish
// because text on an unended line is still pending until then: "A\b_" has no line end, yet both
// its glyphs are expected.
Printout print(const std::vector<uint8_t>& bytes, int32_t sheetHeight = letterHeight) {
    Interpreter::Printer printer;
    Interpreter::start(printer, sheetHeight);
    Interpreter::feed(printer, bytes.data(), bytes.size());
    Printout out;
    out.sheets = Interpreter::finish(printer);
    for (const Interpreter::Event& e : printer.events) {
        // A sheet end reuses the event's glyph member for its sheet number, and whatever is not a
        // glyph is taken for a sheet end. A new event kind would need its own branch here.
        if (e.kind == Interpreter::EventKind::Glyph) out.glyphs.push_back(e.glyph);
        else out.sheetEnds.push_back(e.glyph.sheet);
    }
    out.warnings = printer.warnings;
    return out;
}

// The parameter is a std::string, so a plain literal is cut at its first zero byte. Streams that
// contain \x00 need the s suffix or an explicit length. Bytes above 0x7f survive the conversion
// even where char is signed: "\x81" gives 0x81.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Puts the prefix commands before the first line. The last line is ended too, so 66 lines at 1/6
// inch leave the paper at the top of the second sheet, which the reverse feed case relies on.
std::vector<uint8_t> repeatLines(int count, const std::string& prefix = "") {
    std::string text = prefix;
    for (int i = 0; i < count; ++i) text += "L\r\n";
    return bytesOf(text);
}

// Where one glyph of a stream must land.
struct Landing {
    size_t index;  // among the glyphs, in the order printed
    uint8_t code;
    int32_t sheet;
    // Measured from the left edge of the print area, not from the left margin: with a margin of 10
    // pica columns the first glyph has x = 10 * 216 = 2160.
    int32_t x;
    // Measured from the top of the sheet, not of the form. With 5-inch forms the second form
    // starts at y = 10800 and is still on sheet 0.
    int32_t y;
    // The advance with pitch and double width already applied: condensed pica is 126, doubled 252,
    // whichever of the two commands came first.
    int32_t width;
};

struct GoldenCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // must be unique in the list and made of letters and digits.
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t sheets;
    // Counts the glyphs of the whole stream, so a command byte that leaks out as text fails the
    // case even if no landing looks at it.
    size_t glyphCount;
    // Samples rather than a full list; they are picked on both sides of a break, such as glyphs 65
    // and 66 around the end of the first sheet.
    std::vector<Landing> landings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoldenCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenStream : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenStream, GlyphsLandWhereThePrinterPutsThem) {
    const GoldenCase& c = GetParam();
    const Printout out = print(c.bytes);
    EXPECT_EQ(out.sheets, c.sheets);
    // Fatal, so that the landings below are not looked up in a list of the wrong length.
    ASSERT_EQ(out.glyphs.size(), c.glyphCount);
    for (const Landing& l : c.landings) {
        // Adds the glyph's index to the message of a failure in this pass of the loop; the
        // comparisons alone would not tell which landing was wrong.
        SCOPED_TRACE("glyph " + std::to_string(l.index));
        const Glyph& g = out.glyphs.at(l.index);
        EXPECT_EQ(g.code, l.code);
        EXPECT_EQ(g.sheet, l.sheet);
        EXPECT_EQ(g.x, l.x);
        EXPECT_EQ(g.y, l.y);
        EXPECT_EQ(g.width, l.width);
    }
    // front() is evaluated only when the check fails, and then there is at least one warning, so
    // it is not called on an empty list.
    EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
}

std::vector<uint8_t> concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Literals are split after "\x1b" where the next character is a hex digit: "\x1bC" would be read
// as one escape, not as ESC and C. For the skip case, ESC C with 'B' (66) gives 66 lines and ESC N
// 6 leaves 60 of them, so glyph 60 opens sheet 1 and glyph 120 opens sheet 2. For the relative
// head move, f4 ff is -12 as a signed 16-bit number, low byte first, and each step is 18 units: B
// lands at 2160 + 216 - 216 = 2160.
INSTANTIATE_TEST_SUITE_P(
    Positions, GoldenStream,
    testing::Values(
        GoldenCase{"SixtySevenLinesAtOneSixthInch",
                   repeatLines(67),
                   2,
                   67,
                   {{0, 'L', 0, 0, 0, 216}, {65, 'L', 0, 0, 65 * sixth, 216}, {66, 'L', 1, 0, 0, 216}}},
        GoldenCase{"EightyEightLinesOfOneEighthMakeElevenInches",
                   repeatLines(89,
                               "\x1b"
                               "0"
                               "\x1b"
                               "C"
                               "X"),
                   2,
                   89,
                   {{87, 'L', 0, 0, 87 * eighth, 216}, {88, 'L', 1, 0, 0, 216}}},
        GoldenCase{"SkipOverPerforationSixOnSixtySixLines",
                   repeatLines(121,
                               "\x1b"
                               "C"
                               "B"
                               "\x1b"
                               "N"
                               "\x06"),
                   3,
                   121,
                   {{59, 'L', 0, 0, 59 * sixth, 216},
                    {60, 'L', 1, 0, 0, 216},
                    {119, 'L', 1, 0, 59 * sixth, 216},
                    {120, 'L', 2, 0, 0, 216}}},
        GoldenCase{"DoubleWidthThenCondensed",
                   bytesOf("\x1bW1\x0f"
                           "AB"),
                   1,
                   2,
                   {{0, 'A', 0, 0, 0, 252}, {1, 'B', 0, 252, 0, 252}}},
        GoldenCase{"CondensedThenDoubleWidth",
                   bytesOf("\x0f\x1bW\x01"
                           "AB"),
                   1,
                   2,
                   {{0, 'A', 0, 0, 0, 252}, {1, 'B', 0, 252, 0, 252}}},
        GoldenCase{"CancelDropsTheTextNotYetPrinted",
                   bytesOf("\x0f"
                           "ABC\x18"
                           "D\r\nE"),
                   1,
                   2,
                   {{0, 'D', 0, 0, 0, 126}, {1, 'E', 0, 0, sixth, 126}}},
        GoldenCase{"CancelKeepsWhatACarriageReturnPrinted",
                   bytesOf("ABC\r\x18"
                           "D"),
                   1,
                   4,
                   {{2, 'C', 0, 432, 0, 216}, {3, 'D', 0, 0, 0, 216}}},
        GoldenCase{"ShiftOutEndsWithTheCarriageReturn",
                   bytesOf("A\x0e"
                           "B\rC"),
                   1,
                   3,
                   {{0, 'A', 0, 0, 0, 216}, {1, 'B', 0, 216, 0, 432}, {2, 'C', 0, 0, 0, 216}}},
        GoldenCase{"LeftMarginTenStartsOneInchIn",
                   bytesOf("\x1bl\x0a"
                           "AB\r\nC"),
                   1,
                   3,
                   {{0, 'A', 0, inch, 0, 216}, {1, 'B', 0, inch + 216, 0, 216}, {2, 'C', 0, inch, sixth, 216}}},
        GoldenCase{"ReverseFeedAfterALineOverprintsIt",
                   bytesOf("AB\r\n\x1bj\x24"
                           "CD"),
                   1,
                   4,
                   {{2, 'C', 0, 0, 0, 216}, {3, 'D', 0, 216, 0, 216}}},
        GoldenCase{"ReverseFeedStopsAtTheTopOfTheSheet",
                   concat({repeatLines(66), bytesOf("\x1bj\x48"
                                                    "A")}),
                   2,
                   67,
                   {{66, 'A', 1, 0, 0, 216}}},
        GoldenCase{"LineWrapsAtTheRightMargin",
                   bytesOf(std::string(80, 'A') + "B"),
                   1,
                   81,
                   {{79, 'A', 0, 79 * 216, 0, 216}, {80, 'B', 0, 0, sixth, 216}}},
        GoldenCase{"RightMarginFortyAtTwelveCpi",
                   bytesOf("\x1bM\x1bQ\x28" + std::string(41, 'A')),
                   1,
                   41,
                   {{39, 'A', 0, 39 * 180, 0, 180}, {40, 'A', 0, 0, sixth, 180}}},
        GoldenCase{"TabsEveryEightColumns",
                   bytesOf("A\tB\t\tC"),
                   1,
                   3,
                   {{1, 'B', 0, 8 * 216, 0, 216}, {2, 'C', 0, 24 * 216, 0, 216}}},
        GoldenCase{"BackspaceOverstrikes", bytesOf("A\b_"), 1, 2, {{1, '_', 0, 0, 0, 216}}},
        GoldenCase{"FormFeedToTheNextSheet", bytesOf("A\fB"), 2, 2, {{1, 'B', 1, 0, 0, 216}}},
        GoldenCase{"PageLengthInInches",
                   bytesOf("\x1b"
                           "C"
                           "\x00"
                           "\x05"
                           "A\fB\fC"s),
                   1,
                   3,
                   {{1, 'B', 0, 0, 5 * inch, 216}, {2, 'C', 0, 0, 10 * inch, 216}}},
        GoldenCase{"PageLengthKeepsItsLinesWhenSpacingChanges",
                   bytesOf("\x1b"
                           "C"
                           "\x0a"
                           "\x1b"
                           "0"
                           "A\fB"),
                   1,
                   2,
                   {{1, 'B', 0, 0, 10 * sixth, 216}}},
        GoldenCase{"ResetMakesTheCurrentLineTheTopOfForm",
                   bytesOf("\x1bW1\x1bl\x05\x1b"
                           "0A\n\n\n\x1b@B\fC"),
                   2,
                   3,
                   {{1, 'B', 0, 0, 3 * eighth, 216}, {2, 'C', 1, 0, 3 * eighth, 216}}},
        GoldenCase{"ForwardFeedAndSpacingSteps",
                   bytesOf("\x1bJ\x24"
                           "A\x1b"
                           "A\x0c\r\nB\x1b"
                           "3\x01\r\nC"),
                   1,
                   3,
                   {{0, 'A', 0, 0, sixth, 216}, {1, 'B', 0, 0, 2 * sixth, 216}, {2, 'C', 0, 0, 2 * sixth + 10, 216}}},
        GoldenCase{"AbsoluteAndRelativeHeadMoves",
                   bytesOf("\x1b$\x3c\x00"
                           "A\x1b\\\xf4\xff"
                           "B"s),
                   1,
                   2,
                   {{0, 'A', 0, inch, 0, 216}, {1, 'B', 0, inch + 216 - 12 * 18, 0, 216}}},
        GoldenCase{"PcCharacterSetBytesPrint",
                   bytesOf("\x81\xdb"),
                   1,
                   2,
                   {{0, 0x81, 0, 0, 0, 216}, {1, 0xdb, 0, 216, 0, 216}}}),
    [](const testing::TestParamInfo<GoldenCase>& param) { return std::string(param.param.name); });

// Pitch and width from the flags, whatever order they came in.
struct PitchCase {
    // A std::string rather than a pointer, because one of the cases has a zero byte as a
    // parameter.
    std::string bytes;
    Pitch pitch;
    int32_t widthOfM;
    // The exact set of flags, compared for equality, so a style left on by mistake fails as well
    // as a missing one.
    uint8_t styles;
};

class PitchFromFlags : public testing::TestWithParam<PitchCase> {};

TEST_P(PitchFromFlags, WidthAndStyles) {
    const PitchCase& c = GetParam();
    // The M goes in after the commands, so it shows the state they leave together and not the
    // effect of a single one.
    const Printout out = print(bytesOf(c.bytes + "M"));
    // One glyph means that the commands and their parameters were consumed and none of them
    // printed.
    ASSERT_EQ(out.glyphs.size(), 1u);
    EXPECT_EQ(out.glyphs[0].pitch, c.pitch);
    EXPECT_EQ(out.glyphs[0].width, c.widthOfM);
    EXPECT_EQ(out.glyphs[0].styles, c.styles);
}

// The list pairs setting with cancelling and varies the order. Proportional outranks condensed, so
// "\x0f\x1bp1" gives an M of 216 and not 126. Double width multiplies whatever pitch is in force:
// elite 180 becomes 360, proportional 216 becomes 432. Switches are given both as a byte (\x01)
// and as a digit ('1'), and both forms must work.
INSTANTIATE_TEST_SUITE_P(
    Modes, PitchFromFlags,
    testing::Values(
        PitchCase{"", Pitch::Pica, 216, 0}, PitchCase{"\x1bM", Pitch::Elite, 180, 0},
        PitchCase{"\x0f", Pitch::CondensedPica, 126, 0}, PitchCase{"\x1b\x0f\x1bM", Pitch::CondensedElite, 108, 0},
        PitchCase{"\x1bM\x0f\x12\x1bP", Pitch::Pica, 216, 0}, PitchCase{"\x0f\x1bp1", Pitch::Proportional, 216, 0},
        PitchCase{"\x1bp\x01\x1bp0\x0f", Pitch::CondensedPica, 126, 0},
        PitchCase{"\x1bW1\x1bM", Pitch::Elite, 360, Style::doubleWidth}, PitchCase{"\x0e\x14", Pitch::Pica, 216, 0},
        PitchCase{"\x1b\x0e\x1bW0", Pitch::Pica, 216, 0},
        PitchCase{"\x1b"
                  "E\x1b"
                  "4\x1b-1\x1bG",
                  Pitch::Pica, 216, Style::emphasized | Style::italic | Style::underline | Style::doubleStrike},
        PitchCase{"\x1b"
                  "E\x1b"
                  "F\x1b"
                  "4\x1b"
                  "5\x1b-1\x1b-\x00\x1bG\x1bH"s,
                  Pitch::Pica, 216, 0},
        PitchCase{"\x1b!\xff", Pitch::Proportional, 432,
                  Style::emphasized | Style::italic | Style::underline | Style::doubleStrike | Style::doubleWidth}));

// The set-up program's command walk answered "Y" everywhere, then a test print, as its
// printer channel sends them.
std::vector<uint8_t> walkThenTestPrint(double answer) {
    PrinterStreams::Channel channel;
    int reverseFeed = 24;
    // The walk and the test print share one channel, so the print's bytes follow the walk's and
    // inherit the modes it left on.
    PrinterStreams::walkAllYes(channel, reverseFeed);
    // An EXPECT because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_EQ(channel.column, 28);
    PrinterStreams::testPrint(channel, answer);
    return channel.bytes;
}

TEST(AllYesWalk, TestPrintLinesStartOnANewLineAfterTheWalk) {
    const std::vector<uint8_t> bytes = walkThenTestPrint(2);
    // The last two commands of the walk, then CR LF, then the first word of the sentence.
    // Searching for them as one run proves that nothing comes between the walk and the line end,
    // or between the line end and the text.
    const std::vector<uint8_t> walkEnd = {27, 45, 49, 27, 106, 36, 13, 10, 'N', 'O', 'W'};
    auto at = std::search(bytes.begin(), bytes.end(), walkEnd.begin(), walkEnd.end());
    EXPECT_NE(at, bytes.end());
}

TEST(AllYesWalk, TestPrintInTheWalksModesAndForms) {
    // After the walk: proportional, double width, emphasized, italic, underlined; the left
    // margin 10 columns (1 inch); a 44-line form of 1/8 inch (5.5 inches) with a skip of
    // four lines of 1/6 inch over the perforation; 1/6-inch spacing. Each sentence is too
    // wide for the 7 inches left and wraps once.
    const Printout out = print(walkThenTestPrint(20));
    EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
    // 20 sentences of 66 glyphs each. Spaces count as glyphs, and the indexes below depend on
    // that.
    ASSERT_EQ(out.glyphs.size(), 20u * 66u);
    EXPECT_EQ(out.sheets, 1);

    const Glyph& first = out.glyphs[0];
    EXPECT_EQ(first.code, 'N');
    EXPECT_EQ(first.x, inch);
    EXPECT_EQ(first.y, sixth);  // the line end before the sentence
    // 12 steps of 1/120 inch, at 18 units a step, doubled: 432 units.
    EXPECT_EQ(first.width, 2 * 12 * 18);
    EXPECT_EQ(first.pitch, Pitch::Proportional);
    // Equality also requires that double strike is off by the time the test print starts.
    EXPECT_EQ(first.styles, Style::emphasized | Style::italic | Style::underline | Style::doubleWidth);

    // "NOW IS THE TIME FOR ALL GOOD MEN TO C" fills the line; "O" begins the next.
    EXPECT_EQ(out.glyphs[36].code, 'C');
    EXPECT_EQ(out.glyphs[36].y, sixth);
    EXPECT_EQ(out.glyphs[37].code, 'O');
    EXPECT_EQ(out.glyphs[37].x, inch);
    EXPECT_EQ(out.glyphs[37].y, 2 * sixth);

    // The fourth mixed-case sentence starts on line 28 of the form, the last before the
    // skip; after "... Men to Com" its wrap jumps the perforation to the second form.
    const size_t fourth = 10 * 66 + 3 * 66;
    EXPECT_EQ(out.glyphs[fourth].y, 28 * sixth);
    EXPECT_EQ(out.glyphs[fourth + 38].code, 'm');
    EXPECT_EQ(out.glyphs[fourth + 39].code, 'e');
    EXPECT_EQ(out.glyphs[fourth + 39].x, inch);
    // 11880, the top of the second form, instead of the 10440 that a plain line feed would give.
    EXPECT_EQ(out.glyphs[fourth + 39].y, 44 * eighth);
    // A form of 5.5 inches is half a sheet, so jumping its perforation does not end the sheet.
    EXPECT_EQ(out.glyphs[fourth + 39].sheet, 0);
}

// Feeding single bytes splits each command of more than one byte across calls, so the printer has
// to carry a half-read command from one feed to the next.
TEST(AllYesWalk, ByteByByteFeedingGivesTheSameEvents) {
    const std::vector<uint8_t> bytes = walkThenTestPrint(200);
    Interpreter::Printer whole;
    Interpreter::Printer single;
    Interpreter::start(whole, letterHeight);
    Interpreter::start(single, letterHeight);
    Interpreter::feed(whole, bytes.data(), bytes.size());
    for (uint8_t b : bytes) Interpreter::feed(single, &b, 1);
    EXPECT_EQ(Interpreter::finish(whole), Interpreter::finish(single));
    // Fatal, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(whole.events.size(), single.events.size());
    for (size_t i = 0; i < whole.events.size(); ++i) {
        ASSERT_EQ(whole.events[i].kind, single.events[i].kind) << i;
        ASSERT_EQ(whole.events[i].glyph, single.events[i].glyph) << i;
    }
}

// With 210 units a line, 113 feeds reach 23730 and the next one 23940, which is sheet 1 at y =
// 180. The remainder must be carried over: starting each sheet at 0 would put later lines too
// high.
TEST(LongStreams, NoDriftAfterThousandsOfLines) {
    // 7/72-inch lines do not divide 11 inches; the sheet boundary falls between lines.
    const Printout out = print(repeatLines(10000,
                                           "\x1b"
                                           "1"));
    // Exactly 210, with no rounding, so a multiple of it is the true position.
    constexpr int64_t step = 7 * inch / 72;
    for (size_t line : {size_t{0}, size_t{1163}, size_t{5000}, size_t{9999}}) {
        const int64_t position = static_cast<int64_t>(line) * step;
        EXPECT_EQ(out.glyphs[line].sheet, position / letterHeight) << line;
        EXPECT_EQ(out.glyphs[line].y, position % letterHeight) << line;
    }
    // All 10000 line feeds count, the last one included: 2100000 / 23760 gives 88 whole sheets.
    // The sheet still in the printer adds no end.
    EXPECT_EQ(out.sheetEnds.size(), static_cast<size_t>(10000 * step / letterHeight));
}

// A sheet counts once something was printed on it or the paper moved on it, even if it stays
// blank: "\n" gives one sheet, and the second feed of "A\f\f" a second one. Merely arriving at the
// top of a new sheet does not count, so "A\f" stays at one.
TEST(Sheets, CountOnlySheetsThePrintReached) {
    struct Case {
        const char* bytes;
        int32_t sheets;
        // Sheet ends, one for each sheet fed out completely; "A\fB" has two sheets but one end.
        size_t ends;
    };
    const Case cases[] = {
        {"", 0, 0}, {"A", 1, 0}, {"A\f", 1, 1}, {"A\f\f", 2, 2}, {"\f", 1, 1}, {"A\fB", 2, 1}, {"\n", 1, 0},
    };
    for (const Case& c : cases) {
        const Printout out = print(bytesOf(c.bytes));
        EXPECT_EQ(out.sheets, c.sheets) << "stream " << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(out.sheetEnds.size(), c.ends) << "stream " << testing::PrintToString(std::string(c.bytes));
    }
}

// The page length used to cancel is the same 66 lines that are already set, so only the loss of
// the skip can change the result.
TEST(Perforation, SkipIsCancelledByItsOffCommandAndByAPageLength) {
    for (const char* cancel : {"\x1bO",
                               "\x1b"
                               "CB"}) {
        const Printout out = print(repeatLines(61, std::string("\x1b"
                                                               "CB\x1bN\x06") +
                                                       cancel));
        // With the skip of 6 still on, this 61st line would be at the top of sheet 1, as in the
        // golden case.
        EXPECT_EQ(out.glyphs[60].sheet, 0) << testing::PrintToString(std::string(cancel));
        EXPECT_EQ(out.glyphs[60].y, 60 * sixth);
    }
}

// The stream has five unknown items but three different ones, and a repeat adds no warning.
// Offsets count from 0 and point at the ESC, not at the letter after it: A and B take 0 and 1, so
// the first ESC o is at 2.
TEST(Warnings, UnknownBytesAreNamedOnceWithTheirOffset) {
    const Printout out = print(bytesOf("AB\x1boCD\x1bo\x07\x1bz\x07"));
    ASSERT_EQ(out.warnings.size(), 3u) << testing::PrintToString(out.warnings);
    EXPECT_EQ(out.warnings[0], "ignored: ESC o (27 111) at offset 2");
    EXPECT_EQ(out.warnings[1], "ignored: BEL (7) at offset 8");
    EXPECT_EQ(out.warnings[2], "ignored: ESC z (27 122) at offset 9");
    // The bytes after an unknown command print as text: nothing is swallowed but it.
    std::string printed;
    for (const Glyph& g : out.glyphs) printed += static_cast<char>(g.code);
    EXPECT_EQ(printed, "ABCD");
}

// The stream holds zero bytes, so its length of 18 is given explicitly. The graphics command takes
// 4 bytes and 3 of data, which puts A at offset 7 and ESC R at 8; the tab list runs up to its
// closing zero, so the C after it prints.
TEST(Warnings, KnownCommandsThatDrawNothingTakeTheirParametersAndData) {
    // Graphics of 3 columns, a character set choice, tab stops: none of their bytes print.
    const Printout out =
        print(bytesOf(std::string("\x1bK\x03\x00xyzA\x1bR\x02"
                                  "B\x1b"
                                  "D\x08\x10\x00"
                                  "C",
                                  18)));
    std::string printed;
    for (const Glyph& g : out.glyphs) printed += static_cast<char>(g.code);
    // An x, y or z here would mean that the graphics data was taken for text.
    EXPECT_EQ(printed, "ABC");
    ASSERT_EQ(out.warnings.size(), 3u);
    EXPECT_EQ(out.warnings[0], "ignored: ESC K (27 75) single-density graphics at offset 0");
    EXPECT_EQ(out.warnings[1], "ignored: ESC R (27 82 2) national character set at offset 8");
    EXPECT_EQ(out.warnings[2], "ignored: ESC D (27 68) horizontal tab stops at offset 12");
}

TEST(Warnings, DownloadedCharactersAreSkippedByTheirCount) {
    // 27 38 0 n m, then an attribute byte and 11 column bytes for each character n to m.
    const std::string character = "\x8b" + std::string(11, 'A');
    struct Case {
        std::string stream;
        std::string printed;
    };
    // The zero byte is added as a one-character string because inside the literal it would end it.
    // "AC" covers A, B and C, so 3 * 12 = 36 bytes have to be skipped before the Z.
    const Case cases[] = {
        {"\x1b&" + std::string(1, '\0') + "AA" + character + "Z", "Z"},
        {"\x1b&" + std::string(1, '\0') + "AC" + character + character + character + "Z", "Z"},
        {"\x1b&" + std::string(1, '\0') + "BA" + "Z", "Z"},  // an empty range has no data
        {"\x1b%\x01"
         "Z",
         "Z"},  // choosing the downloaded set
    };
    for (const Case& c : cases) {
        // The byte-by-byte pass checks that the count of bytes still to skip survives from one
        // feed to the next.
        for (const size_t piece : {c.stream.size(), size_t{1}}) {  // in one piece, and byte by byte
            Interpreter::Printer printer;
            Interpreter::start(printer, letterHeight);
            for (size_t at = 0; at < c.stream.size(); at += piece) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(c.stream.data()) + at;
                // The min keeps the last piece inside the stream if its size is not a multiple of
                // the piece.
                Interpreter::feed(printer, bytes, std::min(piece, c.stream.size() - at));
            }
            Interpreter::finish(printer);
            std::string printed;
            for (const Interpreter::Event& e : printer.events) {
                if (e.kind == Interpreter::EventKind::Glyph) printed += static_cast<char>(e.glyph.code);
            }
            EXPECT_EQ(printed, c.printed) << testing::PrintToString(c.stream);
            // One warning for the whole definition, however many characters it has and however it
            // was cut up.
            ASSERT_EQ(printer.warnings.size(), 1u) << testing::PrintToString(printer.warnings);
        }
    }
}

// Five lines of height 0 would make a form of no length, leaving a form feed nowhere to go. The
// command is reported and the earlier length stays in force.
TEST(Warnings, APageLengthInLinesOfNoHeightIsIgnored) {
    // Line spacing 0, then a page of 5 lines: the page length stays 11 inches.
    const Printout out =
        print(bytesOf(std::string("\x1b"
                                  "A\x00\x1b"
                                  "C\x05"
                                  "A\fB",
                                  9)));
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0], "ignored: ESC C (27 67 5) page length at offset 3");
    ASSERT_EQ(out.glyphs.size(), 2u);
    // The form feed still moves a full 11 inches, so B opens the second sheet.
    EXPECT_EQ(out.glyphs[1].sheet, 1);
    EXPECT_EQ(out.glyphs[1].y, 0);
}

// A rejected command still uses up its parameter: neither \x05 nor \x50 shows as a glyph or a
// warning of its own. 0x50 is 80 columns, the full width of a pica line, so that margin would
// leave no room to print.
TEST(Warnings, OutOfRangeParametersAndAnUnfinishedCommand) {
    const Printout out =
        print(bytesOf("\x1bW\x05"
                      "A\x1bl\x50"
                      "B\x1b"
                      "C"));
    ASSERT_EQ(out.warnings.size(), 3u);
    EXPECT_EQ(out.warnings[0], "ignored: ESC W (27 87 5) double width at offset 0");
    EXPECT_EQ(out.warnings[1], "ignored: ESC l (27 108 80) left margin at offset 4");
    // The stream ends before the length byte, so the message lists just the two bytes that came.
    // This can be known only once finish declares the end of the input.
    EXPECT_EQ(out.warnings[2], "ignored: incomplete ESC C (27 67) page length at offset 8");
    ASSERT_EQ(out.glyphs.size(), 2u);
    EXPECT_EQ(out.glyphs[0].width, 216);
    // Directly after the A, so the refused margin did not move the head.
    EXPECT_EQ(out.glyphs[1].x, 216);
}

}  // namespace
