// The bytes the renderer sends for small changes of the cell model.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "terminal_renderer.h"

namespace {

namespace R = TerminalRenderer;
using Host::CursorShape;

// Rows and columns count from 1, as in the cursor moves the renderer sends. The text is taken as
// bytes of the PC's character set, one cell each. Attribute 7 is the default colour, for which no
// colour sequence is expected once the screen is cleared.
void put(R::Screen& s, int row, int column, const std::string& text, uint8_t attribute = 7) {
    R::writeCells(s, row, column, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                  attribute);
}

// Cursor shapes as the xterm family's description gives them (Ss with 3 and 1, Se).
R::Capabilities withShapes() {
    R::Capabilities caps;
    caps.underlineCursor = "\x1b[3 q";
    caps.blockCursor = "\x1b[1 q";
    caps.normalShape = "\x1b[2 q";
    return caps;
}

// An 80 x 25 terminal after the first clear, everything sent: the cursor hidden.
R::Screen clearedScreen(int rows = 25, int columns = 80, bool utf8 = true) {
    R::Screen s = R::makeScreen(rows, columns, utf8, withShapes());
    // The mode set is the clear. Rendering it here takes its bytes, and those of the first draw,
    // out of what the tests compare.
    R::setTextMode(s, 80);
    R::render(s);
    return s;
}

struct Case {
    const char* what;
    // May be null, which means that the case starts from the cleared screen.
    std::function<void(R::Screen&)> before;  // sent first; its bytes are not checked
    std::function<void(R::Screen&)> change;
    // Compared byte for byte, so a case also fixes which of several equivalent moves is chosen. A
    // cheaper but different sequence fails here.
    std::string bytes;
};

// Where a case has a "before", its drawing also decides where the terminal's cursor stands, and
// the expected moves start from there.
const std::vector<Case> cases = {
    {"an unchanged model sends nothing", nullptr, [](R::Screen&) {}, ""},
    {"one cell: a cursor move and the glyph", nullptr, [](R::Screen& s) { put(s, 5, 10, "A"); }, "\x1b[5;10HA"},
    {"a run of cells in one block", nullptr, [](R::Screen& s) { put(s, 3, 1, "HELLO"); }, "\x1b[3HHELLO"},
    {"a cell written again with its own glyph sends nothing", [](R::Screen& s) { put(s, 2, 2, "X"); },
     [](R::Screen& s) { put(s, 2, 2, "X"); }, ""},
    {"a short gap is bridged by writing the shown cells", [](R::Screen& s) { put(s, 5, 10, "ABC"); },
     [](R::Screen& s) {
         // After "ABC" the cursor stands on column 13. Three backspaces reach column 10, and the
         // unchanged B is sent again because one byte is shorter than any move over it.
         put(s, 5, 10, "x");
         put(s, 5, 12, "y");
     },
     "\b\b\bxBy"},
    {"a long gap is a forward move", nullptr,
     [](R::Screen& s) {
         // With "a" written the cursor is on column 2, so column 40 is 38 cells forward.
         put(s, 5, 1, "a");
         put(s, 5, 40, "b");
     },
     "\x1b[5Ha\x1b[38Cb"},
    {"the next row's start is a carriage return and a line feed", nullptr,
     [](R::Screen& s) {
         put(s, 5, 10, "a");
         put(s, 6, 1, "b");
     },
     "\x1b[5;10Ha\r\nb"},
    {"one cell forward writes the shown blank; one row down is a line feed", [](R::Screen& s) { put(s, 5, 10, "a"); },
     [](R::Screen& s) {
         // The cursor is on column 11 after the "a". A blank moves it to 12, "b" to 13, and a line
         // feed keeps the column, which is just where "c" belongs.
         put(s, 5, 12, "b");
         put(s, 6, 13, "c");
     },
     " b\nc"},
    {"a column far along the row is a column address", [](R::Screen& s) { put(s, 5, 60, "a"); },
     [](R::Screen& s) { put(s, 6, 5, "b"); }, "\n\x1b[5Gb"},
    {"a step back is a backspace; then the shape, and the cursor shown", [](R::Screen& s) { put(s, 5, 10, "ab"); },
     [](R::Screen& s) {
         // The cursor is on column 12 after "ab": one backspace reaches the b, and a second one
         // goes back onto the X just written. The shape goes out before the cursor is shown.
         put(s, 5, 11, "X");
         R::setCursorShape(s, CursorShape::Underline);
         R::setCursorPosition(s, 5, 11);
     },
     "\bX\b\x1b[3 q\x1b[?25h"},
    {"blanking the rest of a row erases to its end",
     [](R::Screen& s) {
         // Text that stays elsewhere keeps the model from becoming all blank, which would be sent
         // as one erase of the terminal. The nine characters end on column 13, so ESC [9D goes
         // from column 14 back to 5.
         put(s, 1, 1, "KEEP");
         put(s, 4, 5, "SOME TEXT");
     },
     [](R::Screen& s) { put(s, 4, 5, std::string(9, ' ')); }, "\x1b[9D\x1b[K"},
    {"blanking two cells writes two blanks",
     [](R::Screen& s) {
         // Two blanks are two bytes and ESC [K is three, so the blanks win here.
         put(s, 1, 1, "KEEP");
         put(s, 4, 5, "AB");
     },
     [](R::Screen& s) { put(s, 4, 5, "  "); }, "\b\b  "},
    {"blanking every row but 25 is one erase of the whole terminal",
     [](R::Screen& s) {
         put(s, 1, 1, "TOP");
         put(s, 12, 30, "MIDDLE");
         put(s, 24, 1, "LAST");
     },
     [](R::Screen& s) {
         // Row 25 was blank already and gets blanks again. Only three rows change, but the whole
         // model is blank afterwards, and one erase replaces three moves with an erase each.
         for (int r = 1; r <= 25; ++r) put(s, r, 1, std::string(80, ' '));
     },
     "\x1b[2J"},
    {"a scroll of the text window sets rows 1 to 24 as the region, once, and feeds a line",
     [](R::Screen& s) {
         // The feed on row 24 moves LAST up on the terminal itself, so no text is sent. KEYS lies
         // below the region and stays. Setting a region moves the cursor to the top-left, hence
         // the absolute move after it.
         put(s, 24, 1, "LAST");
         put(s, 25, 1, "KEYS");
     },
     [](R::Screen& s) { R::scrollUp(s, 24, 7); }, "\x1b[1;24r\x1b[24H\n"},
    {"the row that scrolls up is drawn on row 24 before the feed", nullptr,
     [](R::Screen& s) {
         // All three steps fall between two renders. OLD was never shown, but after the feed it
         // belongs on row 23, and drawing it before the feed saves a move up. The line feed keeps
         // the column, so NEW needs a carriage return first.
         put(s, 24, 1, "OLD");
         R::scrollUp(s, 24, 7);
         put(s, 24, 1, "NEW");
     },
     "\x1b[1;24r\x1b[24HOLD\n\rNEW"},
    {"two scrolls and a new row", nullptr,
     [](R::Screen& s) {
         // Both scrolls share one region and one move; each adds only a line feed.
         R::scrollUp(s, 24, 7);
         R::scrollUp(s, 24, 7);
         put(s, 24, 1, "NEW");
     },
     "\x1b[1;24r\x1b[24H\n\nNEW"},
    {"a mode set erases the whole terminal", [](R::Screen& s) { put(s, 1, 1, "OLD"); },
     [](R::Screen& s) {
         // The erase leaves the cursor behind OLD on row 1, column 4. The line feed keeps column
         // 4, and five cells forward make the 9 that NEW starts on.
         R::setTextMode(s, 40);
         put(s, 2, 9, "NEW");
     },
     "\x1b[2J\n\x1b[5CNEW"},
    {"cells right of a 40-column screen are not drawn", [](R::Screen& s) { R::setTextMode(s, 40); },
     [](R::Screen& s) { put(s, 1, 39, "ABCD"); }, "\x1b[1;39HAB"},
    {"a character put in mid-row is an insert",
     [](R::Screen& s) {
         // The row is full of x, so after the insert the x pushed out at column 80 is not missed:
         // columns 22 to 80 hold x before and after. Only the A has to be sent.
         put(s, 3, 1, std::string(80, 'x'));
         put(s, 3, 11, "0123456789");
     },
     [](R::Screen& s) { put(s, 3, 11, "A0123456789"); }, "\x1b[3;11H\x1b[@A"},
    {"a row below the scroll region is drawn again, not shifted: some terminals ignore the insert there",
     [](R::Screen& s) {
         put(s, 25, 1, std::string(80, 'x'));
         put(s, 25, 11, "0123456789");
         // Leaves the region at rows 1 to 24 on the terminal, which is what puts row 25 outside it
         // for the change.
         R::scrollUp(s, 24, 7);
     },
     [](R::Screen& s) { put(s, 25, 11, "A0123456789"); }, "\x1b[25;11HA0123456789"},
    {"a character taken out in mid-row is a delete", [](R::Screen& s) { put(s, 3, 1, "abcdefghijklmnopqrstuvwxyz"); },
     [](R::Screen& s) { put(s, 3, 5, "fghijklmnopqrstuvwxyz "); }, "\x1b[5G\x1b[P"},
    {"the underline cursor for overwrite", nullptr,
     [](R::Screen& s) {
         R::setCursorPosition(s, 22, 28);
         R::setCursorShape(s, CursorShape::Underline);
     },
     "\x1b[22;28H\x1b[3 q\x1b[?25h"},
    {"insert mode switches to the block only",
     [](R::Screen& s) {
         R::setCursorPosition(s, 3, 4);
         R::setCursorShape(s, CursorShape::Underline);
     },
     [](R::Screen& s) { R::setCursorShape(s, CursorShape::Block); }, "\x1b[1 q"},
    {"hiding the cursor goes out at once, while the program works on",
     [](R::Screen& s) { R::setCursorShape(s, CursorShape::Block); },
     [](R::Screen& s) { R::setCursorShape(s, CursorShape::Hidden); }, "\x1b[?25l"},
    {"shown again in the shape it had, only shown",
     [](R::Screen& s) {
         R::setCursorShape(s, CursorShape::Block);
         // Makes the block reach the terminal before the cursor is hidden. Without this render the
         // block would never have been sent, and the change would have to send the shape as well.
         R::render(s);
         R::setCursorShape(s, CursorShape::Hidden);
     },
     [](R::Screen& s) { R::setCursorShape(s, CursorShape::Block); }, "\x1b[?25h"},
    {"the default shape at the end", [](R::Screen& s) { R::setCursorShape(s, CursorShape::Block); },
     [](R::Screen& s) { R::setCursorShape(s, CursorShape::HostDefault); }, "\x1b[2 q"},
    {"the past-the-end cursor stands on the last column", nullptr,
     [](R::Screen& s) {
         // Column 81 is accepted as a position on an 80-column screen, but the move that is sent
         // stops at 80.
         R::setCursorPosition(s, 2, 81);
         R::setCursorShape(s, CursorShape::Underline);
     },
     "\x1b[2;80H\x1b[3 q\x1b[?25h"},
    {"the bell", nullptr, [](R::Screen& s) { R::bell(s); }, "\a"},
    {"teletype output with CR LF", nullptr,
     [](R::Screen& s) {
         R::setCursorPosition(s, 3, 5);
         // The length counts the carriage return and the line feed: six bytes, of which four are
         // drawn.
         R::writeTeletype(s, reinterpret_cast<const uint8_t*>("ab\r\ncd"), 6);
     },
     "\x1b[3;5Hab\r\ncd"},
};

TEST(TerminalRenderer, SendsOnlyTheDifference) {
    for (const Case& c : cases) {
        // A new screen for each case, so the cases do not depend on their order.
        R::Screen s = clearedScreen();
        if (c.before) {
            c.before(s);
            R::render(s);
        }
        c.change(s);
        // A render returns the bytes and also records them as shown; the render after it proves
        // the record, because a cell or cursor noted wrongly would be sent again.
        EXPECT_EQ(R::render(s), c.bytes) << c.what;
        EXPECT_EQ(R::render(s), "") << c.what << ": a second render sends nothing";
    }
}

TEST(TerminalRenderer, ColoursOtherAttributesAndReturnsToTheDefault) {
    R::Screen s = clearedScreen();
    // The high half of the attribute is the background and the low half the text. The PC counts
    // blue as 1 and red as 4, ANSI the other way round: background 7 is 47 and text 0 is 30.
    put(s, 1, 1, "A", 0x70);
    // Text 0xE is bright plus red and green, ANSI colour 3 in its bright form, 93. Background 1 is
    // blue, ANSI colour 4, so 44. The leading 0 drops the colours of the cell before.
    put(s, 1, 2, "B", 0x1E);
    put(s, 1, 3, "C");
    EXPECT_EQ(R::render(s), "\x1b[H\x1b[0;30;47mA\x1b[0;93;44mB\x1b[mC");
}

// The cursor that a shell leaves shown is hidden with the first frame: the program works
// before it waits for a key.
TEST(TerminalRenderer, TheFirstDrawEntersTheAlternateScreenClearsAndHidesTheCursor) {
    R::Screen s = R::makeScreen(25, 80, true);
    s.caps.enterAlternate = "\x1b[?1049h";
    // Before any mode set the width follows the terminal: 80 columns give 80, while 79 give 40 in
    // the last check.
    EXPECT_EQ(s.model.width, 80);
    R::setTextMode(s, 40);
    put(s, 1, 1, "X");
    // The order matters: the alternate screen is entered before it is cleared, and the colours are
    // reset before the erase, because many terminals erase with the current background.
    EXPECT_EQ(R::render(s), "\x1b[?1049h\x1b[m\x1b[2J\x1b[HX\x1b[?25l");
    EXPECT_EQ(R::render(s), "");
    EXPECT_EQ(R::makeScreen(24, 79, true).model.width, 40);
}

TEST(TerminalRenderer, BeforeTheFirstClearOnlyWrittenCellsAreDrawn) {
    R::Screen s = R::makeScreen(25, 80, true);
    R::setCursorPosition(s, 1, 1);
    R::writeTeletype(s, reinterpret_cast<const uint8_t*>("7\r\n"), 3);
    // No erase is sent, so what the shell left around the 7 stays. The model's cursor is on row 2
    // by now, but a hidden cursor is not moved there.
    EXPECT_EQ(R::render(s), "\x1b[H\x1b[m7\x1b[?25l");
}

TEST(TerminalRenderer, ASmallerTerminalShowsWhatFits) {
    R::Screen s = clearedScreen(24, 30);
    put(s, 2, 28, "ABCDEF");
    // Columns 28 to 30 are the last three of the terminal, so D, E and F stay in the model only.
    EXPECT_EQ(R::render(s), "\x1b[2;28HABC");
    // The bottom row holds the note: rows 1 to 23 scroll in their own region; the row that
    // comes in shows PC row 24, drawn again.
    R::scrollUp(s, 24, 7);
    EXPECT_EQ(R::render(s), "\x1b[1;23r\x1b[23H\n\x1b[K");
}

TEST(TerminalRenderer, AResizeRedrawsEverythingFromTheModel) {
    R::Screen s = clearedScreen();
    put(s, 1, 1, "AB");
    put(s, 25, 79, "Z");
    R::setCursorShape(s, CursorShape::Underline);
    R::setCursorPosition(s, 1, 3);
    R::render(s);
    R::resize(s, 25, 100);
    // ESC [r gives up a region set for the old size and also moves the cursor to the top-left, so
    // AB needs no move. The shape and the shown cursor are not sent again; only the position is,
    // since drawing the Z moved it.
    EXPECT_EQ(R::render(s), "\x1b[r\x1b[2JAB\x1b[25;79HZ\x1b[1;3H");
}

// The terminal's cells right of column 80 and below row 25 are never drawn, so only an erase
// of the whole terminal takes away what stood there before the program.
TEST(TerminalRenderer, AClearOnALargerTerminalErasesAllOfIt) {
    for (bool modeSet : {false, true}) {
        R::Screen s = R::makeScreen(30, 100, true);
        put(s, 3, 1, "WRITTEN BEFORE ANY CLEAR");
        // Shows the text without a clear, so the terminal may still hold older text outside the
        // model when the blanks or the mode set come.
        R::render(s);
        if (modeSet) {
            R::setTextMode(s, 80);
        } else {
            for (int r = 1; r <= 25; ++r) put(s, r, 1, std::string(80, ' '));
        }
        // One erase and nothing more: erasing 25 rows one by one would leave rows 26 to 30 as they
        // were.
        EXPECT_EQ(R::render(s), "\x1b[2J") << (modeSet ? "a mode set" : "blanks over every cell");
    }
}

TEST(TerminalRenderer, AWriteIntoTheLastColumnIsFollowedByAnAbsoluteMove) {
    R::Screen s = clearedScreen();
    put(s, 3, 80, "A");
    put(s, 4, 1, "B");
    // After a glyph in the last column, terminals hold the cursor at the margin until the next
    // glyph, and they differ in what a relative move does from there. So the next row is reached
    // with ESC [4H and not with CR LF.
    EXPECT_EQ(R::render(s), "\x1b[3;80HA\x1b[4HB");
}

TEST(TerminalRenderer, GlyphsAreUtf8OrAsciiByLocale) {
    struct GlyphCase {
        // A code page 437 byte. In a locale without UTF-8 a byte outside printable ASCII becomes
        // "?", except 0, which is a blank in both.
        uint8_t byte;
        const char* utf8;
        const char* other;
    };
    const GlyphCase glyphs[] = {
        {1, "\xe2\x98\xba", "?"},
        {176, "\xe2\x96\x91", "?"},
        {130, "\xc3\xa9", "?"},
        {'A', "A", "A"},
        {0, " ", " "},
        {127, "\xe2\x8c\x82", "?"},
        {255, "\xc2\xa0", "?"},
        {20, "\xc2\xb6", "?"},
        {205, "\xe2\x95\x90", "?"},
    };
    for (const GlyphCase& g : glyphs) {
        for (bool utf8 : {true, false}) {
            R::Screen s = clearedScreen(25, 80, utf8);
            R::writeCells(s, 1, 1, &g.byte, 1, 7);
            // Byte 0 looks like the blank cell that the clear left there, so nothing is sent for
            // it.
            const std::string expected = g.byte == 0 ? "" : std::string("\x1b[H") + (utf8 ? g.utf8 : g.other);
            EXPECT_EQ(R::render(s), expected) << int(g.byte) << (utf8 ? " in UTF-8" : " in ASCII");
        }
    }
}

// The shapes are the capabilities' own bytes, and none where there are none; the end puts back
// the normal shape and the normal cursor.
TEST(TerminalRenderer, CursorShapesAreTheDescriptionsOwn) {
    R::Capabilities console;  // cnorm for overwrite and the end, cvvis for insert
    console.underlineCursor = console.normalShape = console.normalCursor = "\x1b[?25h\x1b[?0c";
    console.blockCursor = "\x1b[?25h\x1b[?8c";
    // Stands for a terminal whose description can show the cursor but has no shapes for it.
    R::Capabilities none;
    none.normalCursor = "\x1b[?25h";
    struct ShapeCase {
        const char* what;
        R::Capabilities caps;
        std::string underline, block, restore;
    };
    const ShapeCase shapeCases[] = {
        {"Ss and Se", withShapes(), "\x1b[3 q", "\x1b[1 q",
         "\x1b[m\x1b"
         "7\x1b[r\x1b"
         "8\x1b[2 q\x1b[?25h\r\n"},
        {"cnorm and cvvis", console, "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?8c",
         "\x1b[m\x1b"
         "7\x1b[r\x1b"
         "8\x1b[?25h\x1b[?0c\r\n"},
        {"no shapes", none, "", "",
         "\x1b[m\x1b"
         "7\x1b[r\x1b"
         "8\x1b[?25h\r\n"},
    };
    for (const ShapeCase& c : shapeCases) {
        R::Screen s = R::makeScreen(25, 80, true, c.caps);
        R::setTextMode(s, 80);
        R::setCursorPosition(s, 1, 3);
        // The position set above is not sent while the cursor is hidden; it comes with the next
        // render, just before the shape.
        EXPECT_EQ(R::render(s), "\x1b[m\x1b[2J\x1b[?25l") << c.what;
        R::setCursorShape(s, CursorShape::Underline);
        EXPECT_EQ(R::render(s), "\x1b[1;3H" + c.underline + "\x1b[?25h") << c.what;
        R::setCursorShape(s, CursorShape::Block);
        EXPECT_EQ(R::render(s), c.block) << c.what;
        // The colours are reset first. ESC 7 and ESC 8 save and restore the cursor around ESC [r,
        // which would otherwise send it to the top-left. The end does this even though no region
        // was set here, and where the normal shape and the normal cursor are the same bytes they
        // go out once.
        EXPECT_EQ(R::restoreBytes(s), c.restore) << c.what;
    }
}

TEST(TerminalRenderer, TeletypeScrollsAllRowsAtTheBottom) {
    R::Screen s = clearedScreen();
    put(s, 1, 1, "TOP");
    put(s, 25, 1, "BOTTOM");
    R::render(s);
    R::setCursorPosition(s, 25, 7);
    R::writeTeletype(s, reinterpret_cast<const uint8_t*>("\r\nX"), 3);
    // All 25 rows move, so no region is set, unlike a scroll of rows 1 to 24. The feed comes first
    // and keeps the column, so the carriage return follows it.
    EXPECT_EQ(R::render(s), "\n\rX") << "a line feed at the terminal's bottom row";
    // The cells count from 0, so [23][0] is row 24, column 1: BOTTOM has moved up by one. The
    // cursor's position counts from 1.
    EXPECT_EQ(s.model.cells[23][0].character, 'B');
    EXPECT_EQ(s.model.cursor, (R::Position{25, 2}));
}

}  // namespace

namespace {

// Characters that tell their place in a typed line apart.
const std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The typewriter's screen after 60 characters were typed at the line request.
void typedSixty(R::Screen& s) {
    put(s, 13, 1, "NOW TYPE YOUR LINE");
    // The "? " and 38 characters fill the 40 columns exactly, so the line goes on in column 1 of
    // the next row and the cursor belongs on column 23 there.
    put(s, 14, 1, "? " + typed.substr(0, 38));
    put(s, 15, 1, typed.substr(38, 22));
}

// A terminal smaller than the PC screen shows the part around the cursor.
struct ViewCase {
    const char* what;
    // The first two are the terminal's size, the third is the PC's text width.
    int rows, columns, width;
    std::function<void(R::Screen&)> draw;
    int cursorRow, cursorColumn;
    int top, left;  // the PC rows and columns hidden above and to the left
};

// The first case shows the plain rule: the view moves just far enough to hold the cursor. Row 20
// on 10 rows gives top 10, so rows 11 to 20 are seen; column 50 on 30 columns gives left 20, so
// columns 21 to 50 are seen.
const std::vector<ViewCase> viewCases = {
    {"the cursor low and far right on 30x10", 10, 30, 80, nullptr, 20, 50, 10, 20},
    {"the cursor near the top-left on 30x10", 10, 30, 80, nullptr, 3, 5, 0, 0},
    {"80x24 with the key line on: rows 2 to 25", 24, 80, 40,
     [](R::Screen& s) { put(s, 25, 1, "1       2       3       4       5"); }, 22, 28, 1, 0},
    {"80x24 with the key line off: the cursor row decides", 24, 80, 40, nullptr, 22, 28, 0, 0},
    {"39x25: the question's end above an answer at the row's start", 25, 39, 40,
     [](R::Screen& s) { put(s, 23, 1, "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?"); }, 24, 2, 0, 1},
    {"39x25: the question's end stays in sight while its answer is typed", 25, 39, 40,
     [](R::Screen& s) {
         // The question is 40 characters long, so its "?" is on column 40. With left 1 the 39
         // columns show 2 to 40, which holds both the "?" and the answer. On 30 columns both
         // cannot fit, and the view stays at the left.
         put(s, 23, 1, "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?");
         put(s, 24, 2, "TY");
     },
     24, 4, 0, 1},
    {"30x25: a question too wide to show with its answer keeps its start", 25, 30, 40,
     [](R::Screen& s) { put(s, 23, 1, "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?"); }, 24, 2, 0, 0},
    // The typewriter's line request with 60 characters typed: 38 beside the "? " and 22 on the
    // next row. The row above ends in typed text, not in a question.
    {"20x5: as much of a wrapped typed line as fits left of the cursor", 5, 20, 40, typedSixty, 15, 23, 10, 3},
    {"30x10: a wrapped typed line and its question's \"?\" beside the cursor", 10, 30, 40, typedSixty, 15, 23, 5, 0},
    {"39x25: a wrapped typed line and its question's \"?\" beside the cursor", 25, 39, 40, typedSixty, 15, 23, 0, 0},
    {"39x25: blanks typed at the start of the wrapped row", 25, 39, 40,
     [](R::Screen& s) {
         // This row is full to column 40, which marks the next one as its continuation although
         // that holds only blanks. The question's "?" is in column 1, so the view must not move
         // right.
         put(s, 14, 1, "? " + typed.substr(0, 38));
         put(s, 15, 1, "    ");
     },
     15, 5, 0, 0},
    {"39x25: an answer wrapped under a question that ends mid-row", 25, 39, 40,
     [](R::Screen& s) {
         // The question with its blank takes 25 columns and 15 typed characters fill the row; the
         // other five leave the cursor on column 6. The "?" on column 24 is in sight without
         // moving.
         put(s, 22, 1, "1. CLEAR PRINTER BUFFER? " + typed.substr(0, 15));
         put(s, 23, 1, typed.substr(15, 5));
     },
     23, 6, 0, 0},
    {"39x25: a \"? \" typed in the answer is not the question", 25, 39, 40,
     [](R::Screen& s) {
         put(s, 23, 1, "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?");
         // The typed "?" is on column 3, but the view still keeps the one on column 40 of the row
         // above, so left is 1 as for the plain answer.
         put(s, 24, 2, "A? B");
     },
     24, 6, 0, 1},
};

TEST(TerminalRendererView, FollowsTheCursor) {
    for (const ViewCase& c : viewCases) {
        R::Screen s = R::makeScreen(c.rows, c.columns, true);
        R::setTextMode(s, c.width);
        // The first render puts the note on the bottom row of a small terminal, and keyTaken can
        // then take it away. With the note in place one row fewer would show PC cells and the
        // expected tops would differ.
        R::render(s);
        R::keyTaken(s);  // the note gone: all rows show PC cells
        if (c.draw) c.draw(s);
        R::setCursorPosition(s, c.cursorRow, c.cursorColumn);
        R::setCursorShape(s, CursorShape::Underline);
        R::render(s);
        // The view is settled while rendering, so it is read from what was shown last.
        EXPECT_EQ(s.shown.viewTop, c.top) << c.what;
        EXPECT_EQ(s.shown.viewLeft, c.left) << c.what;
    }
}

TEST(TerminalRendererView, TheSizeNoteShowsOnceOnTheBottomRow) {
    R::Screen s = R::makeScreen(10, 30, true);
    R::setTextMode(s, 80);
    // Row 10 of the PC falls on the terminal's bottom row, the one the note covers.
    put(s, 10, 1, "PC ROW TEN");
    const std::string first = R::render(s);
    // The note is in reverse video. Only the short form of 15 characters fits on 30 columns; the
    // long one has 61.
    EXPECT_NE(first.find("\x1b[10H\x1b[7m80x25 shows all\x1b[m"), std::string::npos) << first;
    EXPECT_EQ(first.find("PC ROW TEN"), std::string::npos) << "the note's row shows no PC cells";
    R::keyTaken(s);
    const std::string after = R::render(s);
    EXPECT_EQ(after.find("80x25"), std::string::npos);
    EXPECT_NE(after.find("PC ROW TEN"), std::string::npos) << "the row is the PC's again";
    // The new size is still too small, so the note would be due again if it had not been shown
    // before.
    R::resize(s, 8, 25);
    EXPECT_EQ(R::render(s).find("80x25"), std::string::npos) << "told once";
    EXPECT_EQ(R::sizeNote(80), "Part of the screen is hidden: 80x25 or larger shows all of it");
    EXPECT_EQ(R::sizeNote(20), "80x25 shows all");
}

}  // namespace

namespace {

// A view that moves down by a row scrolls the terminal and draws the one row that comes in.
TEST(TerminalRendererView, MovingDownIsAScrollOfTheTerminal) {
    R::Screen s = R::makeScreen(10, 30, true);
    R::setTextMode(s, 40);
    R::render(s);
    R::keyTaken(s);
    // Each row has its own text, so a row in the wrong place cannot pass for the right one.
    for (int r = 1; r <= 12; ++r) put(s, r, 1, "ROW " + std::to_string(r));
    R::setCursorShape(s, CursorShape::Underline);
    R::setCursorPosition(s, 10, 1);
    R::render(s);
    ASSERT_EQ(s.shown.viewTop, 0);
    R::setCursorPosition(s, 11, 1);
    // The cursor stands on the bottom row, where a line feed scrolls all ten rows; no region is
    // needed. Row 11 is then the only one to draw, and the carriage return takes the cursor back
    // to column 1.
    EXPECT_EQ(R::render(s), "\nROW 11\r");
    EXPECT_EQ(s.shown.viewTop, 1);
}

}  // namespace
