// The text screen and print statements over the simulated host: cells and cursor.
#include <gtest/gtest.h>

#include "console.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

// Checks what the console's print, locate, width and clear calls do to the cells and cursor of a
// simulated host, and which requests end the program with an error. Console and SimHost hold state
// that outlives a test body, so SetUp starts both anew on 80 columns. Console counts rows and
// columns from 1 but SimHost::cells from 0: row 1, column 10 is cells[0][9]. Calls that end the
// program run inside runToEnd, and a test that goes on afterwards calls startAt first.
class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override { startAt(80); }

    // The host is reset before the services start, because they take up the state they find there,
    // such as a cursor on row 25.
    static void startAt(int columns) {
        SimHost::reset(columns);
        startServices("KORVANEX");
    }
    static void at(int row, int column) { Console::locate(row, column); }
    static void text(std::string_view t, bool endsLine = false) { Console::print({PrintItem::ofText(t)}, endsLine); }
    static void cursorIs(int row, int column) {
        EXPECT_EQ(Console::cursorRow, row);
        EXPECT_EQ(Console::cursorColumn, column);
    }
};

}  // namespace

TEST_F(ConsoleScreen, AFullWidthLineWithALineEndLeavesNoEmptyRow) {
    Console::setWidth(40);
    text(std::string(40, 'x'));
    cursorIs(1, 41);  // past the end, still on row 1
    // The 40th character leaves the wrap pending at column 41, so this line end makes the one move
    // to row 2; wrapping at once would have left row 2 empty.
    Console::print({}, true);
    cursorIs(2, 1);
    text("y");
    EXPECT_EQ(SimHost::trimmedRow(2), "y");
}

TEST_F(ConsoleScreen, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
    Console::setWidth(40);
    struct Case {
        int column;
        int rowOfText;
        int startColumn;
    };
    // Ten characters from column 35 would end at 44, past 40, so they start on row 2; from 31 they
    // end exactly at 40 and stay.
    for (Case c : {Case{35, 2, 1}, Case{31, 1, 31}, Case{1, 1, 1}}) {
        Console::clear();
        at(1, c.column);
        text("0123456789");
        EXPECT_EQ(SimHost::cells[c.rowOfText - 1][c.startColumn - 1].character, '0') << "from column " << c.column;
        EXPECT_EQ(SimHost::cells[c.rowOfText - 1][c.startColumn + 8].character, '9');
    }
}

TEST_F(ConsoleScreen, EmptyTextNeverMovesTheCursor) {
    at(5, 40);
    text("");
    cursorIs(5, 40);
}

TEST_F(ConsoleScreen, TabItems) {
    struct Case {
        int startColumn;
        int16_t tab;
        int endRow;
        int endColumn;
    };
    // On 80 columns tab 100 comes to 100 - 80 = 20 and 81 to 1, while 0 and -5 count as 1. From
    // column 20, tab 16 is already behind and moves to row 2; from column 16 it stays put.
    for (Case c : {Case{1, 16, 1, 16}, Case{20, 16, 2, 16}, Case{1, 0, 1, 1}, Case{1, 1, 1, 1}, Case{1, -5, 1, 1},
                   Case{1, 81, 1, 1}, Case{1, 100, 1, 20}, Case{16, 16, 1, 16}}) {
        Console::clear();
        at(1, c.startColumn);
        Console::print({PrintItem::ofTab(c.tab)}, false);
        EXPECT_EQ(Console::cursorRow, c.endRow) << "tab " << c.tab << " from " << c.startColumn;
        EXPECT_EQ(Console::cursorColumn, c.endColumn) << "tab " << c.tab << " from " << c.startColumn;
    }
    Console::setWidth(40);
    Console::print({PrintItem::ofTab(41)}, false);
    cursorIs(1, 1);
}

TEST_F(ConsoleScreen, NumbersAreWrittenWithTheirSignPositionAndATrailingBlank) {
    Console::print({PrintItem::ofText("      TAB VALUE IS SET AT -->"), PrintItem::ofNumber(79)}, true);
    // The text's 29 characters, the sign's blank, 79 and the trailing blank make 33; the 34th cell
    // was not printed to.
    EXPECT_EQ(SimHost::row(1).substr(0, 34), "      TAB VALUE IS SET AT --> 79  ");  // ends in the appended blank
    cursorIs(2, 1);
}

TEST_F(ConsoleScreen, LineEndsOnRows24And25ScrollTheTextWindowOnly) {
    at(25, 1);
    text("bottom");
    at(1, 1);
    text("top");
    // A line end on row 25 acts as one on row 24: rows 1 to 24 move up and the cursor lands on row
    // 24, not 25.
    for (int from : {24, 25}) {
        at(24, 1);
        text("row24");
        at(from, 7);
        Console::lineEnd();
        cursorIs(24, 1);
        EXPECT_EQ(SimHost::trimmedRow(23), "row24") << "after a line end on row " << from;
        EXPECT_EQ(SimHost::trimmedRow(24), "");
        EXPECT_EQ(SimHost::trimmedRow(25), from == 25 ? "bottom" : "bottom");
    }
    EXPECT_EQ(SimHost::trimmedRow(1), "");  // "top" scrolled away
}

TEST_F(ConsoleScreen, ControlCharacters) {
    text("ab\tc");
    // The tab goes from column 3 to column 9, where c is written.
    cursorIs(1, 10);
    text(std::string{7});
    EXPECT_EQ(SimHost::bellCount, 1);
    text(std::string{1, 27, 0x7f, 8});  // shown as glyphs
    // The first glyph lands in column 10, which also shows that the bell did not move the cursor.
    EXPECT_EQ(SimHost::cells[0][9].character, 1);
    EXPECT_EQ(SimHost::cells[0][10].character, 27);
    EXPECT_EQ(SimHost::cells[0][11].character, 0x7f);
    EXPECT_EQ(SimHost::cells[0][12].character, 8);
    text("x\ny");
    EXPECT_EQ(SimHost::trimmedRow(2), "y");
    text(std::string{11});
    cursorIs(1, 1);
    text(std::string{12});
    EXPECT_EQ(SimHost::trimmedRow(1), "");
}

TEST_F(ConsoleScreen, ClearBlanksAll25RowsAndHomesTheCursor) {
    // Row 25 is filled too because scrolling leaves it alone, whereas a clear must blank it.
    at(25, 80);
    text("z");
    at(10, 10);
    text("middle");
    Console::clear();
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(SimHost::trimmedRow(r), "");
    cursorIs(1, 1);
}

TEST_F(ConsoleScreen, LocateRefusesRowsAndColumnsOutsideTheScreen) {
    Console::setWidth(40);
    for (std::pair<int, int> place : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 41}, std::pair{26, 1}}) {
        // The refusal in the previous round ended the program, so each place needs a new start.
        startAt(80);
        Console::setWidth(40);
        at(3, 3);
        EXPECT_EQ(SimHost::runToEnd([&] { Console::locate(place.first, place.second); }),
                  RunError::illegalFunctionCall);
        EXPECT_NE(SimHost::consoleOutput.find("Illegal function call"), std::string::npos);
    }
    startAt(80);
    at(25, 1);
    cursorIs(25, 1);
    // Row 25 can be located only while the key line is not shown.
    Console::keyLineShown = true;
    EXPECT_EQ(SimHost::runToEnd([] { Console::locate(25, 1); }), RunError::illegalFunctionCall);
}

TEST_F(ConsoleScreen, SetWidthClearsOnlyWhenTheWidthChanges) {
    at(5, 5);
    text("kept");
    Console::setWidth(80);
    EXPECT_EQ(SimHost::trimmedRow(5), "    kept");
    EXPECT_EQ(SimHost::modeSetCount, 0);
    Console::setWidth(40);
    EXPECT_EQ(SimHost::columns, 40);
    EXPECT_EQ(SimHost::trimmedRow(5), "");
    cursorIs(1, 1);
    // 39 and 81 lie right beside the accepted widths 40 and 80; a refused width must leave the
    // host's columns as they were.
    for (int bad : {0, 39, 81, 132}) {
        startAt(80);
        EXPECT_EQ(SimHost::runToEnd([&] { Console::setWidth(bad); }), RunError::illegalFunctionCall) << bad;
        EXPECT_EQ(SimHost::columns, 80);
    }
}

TEST_F(ConsoleScreen, AMonochromeScreenHasNo40ColumnMode) {
    SimHost::reset(80);
    // Set between the reset and startServices, so the services find a monochrome screen when they
    // start.
    SimHost::monochrome = true;
    EXPECT_EQ(SimHost::runToEnd([] {
                  startServices("KORVANEX");
                  Console::setWidth(40);
              }),
              RunError::illegalFunctionCall);
    EXPECT_EQ(SimHost::columns, 80);
}

TEST_F(ConsoleScreen, AStartOnRow25ScrollsFirst) {
    SimHost::reset(80);
    // Index 1 is row 2, so one scroll at the start brings the letter to row 1.
    SimHost::cells[1][0].character = 'a';
    SimHost::cursorRow = 25;
    startServices("KORVANEX");
    cursorIs(24, SimHost::cursorColumn);
    EXPECT_EQ(SimHost::cells[0][0].character, 'a');
}

TEST_F(ConsoleScreen, TheEndRestoresTheStartWidthClearingOnlyWhenItDiffers) {
    at(3, 1);
    text("left as is");
    SimHost::runToEnd([] { endProgram(); });
    EXPECT_EQ(SimHost::trimmedRow(3), "left as is");
    EXPECT_EQ(SimHost::cursorShape, Host::CursorShape::HostDefault);

    startAt(80);
    Console::setWidth(40);
    text("gone");
    SimHost::runToEnd([] { endProgram(); });
    EXPECT_EQ(SimHost::columns, 80);
    EXPECT_EQ(SimHost::trimmedRow(1), "");
}
