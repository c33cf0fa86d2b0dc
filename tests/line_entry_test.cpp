// Line entry over the simulated host: the editor's key table, the typed line on the screen
// over several rows and across scrolls, the 255-byte limit, the key line, the break, the
// end of input, and the answers with "Redo from start".
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

using Host::Key;
using Host::NamedKey;

// One piece of a key script: typed text (each byte a character key) or one key.
struct Step {
    // The constructors convert implicitly, so one braced list can mix text, named keys and
    // finished keys, as in {"abc", NamedKey::Left, Key::of(13)}. Text ends at its first zero byte,
    // so a zero character has to be given as a Key.
    Step(const char* typedText) : text(typedText) {}
    Step(NamedKey name) : key(Key::named(name)) {}
    Step(Key k) : key(k) {}
    // Points into the caller's characters and owns nothing. That is enough because script() copies
    // the bytes into keys before the statement that made the list ends, so even
    // repeated(...).c_str() of a temporary works.
    std::string_view text;
    // Decides which kind of step this is: when set, the key is used and text stays empty.
    std::optional<Key> key;
};

// Flattens the steps into one key per typed byte or named key, in order: {"ab", NamedKey::Left}
// becomes three keys. Enter is not added, so a script that must end the line brings its own or has
// it appended by the test.
std::vector<Key> script(std::initializer_list<Step> steps) {
    std::vector<Key> keys;
    for (const Step& step : steps) {
        if (step.key) {
            keys.push_back(*step.key);
        } else {
            // The cast gives a high byte such as \xb0 its value 176 where char is signed.
            for (char c : step.text) keys.push_back(Key::of(static_cast<uint8_t>(c)));
        }
    }
    return keys;
}

// Puts the whole script in the queue before the editor starts, so it finds further keys waiting
// behind the one it handles and can read ahead. This is the counterpart of queueSlowly.
void queueFast(const std::vector<Key>& keys) {
    for (Key k : keys) SimHost::press(k);
}

// The host's cursor as it stood when a key wait began, before that wait's key was handed over.
// Entry i therefore shows the result of the first i keys.
struct Wait {
    int row;
    int column;
    Host::CursorShape shape;
};

// Hands over one key per wait, so that no key is ever waiting while the editor works:
// every key then goes through a real wait with the cursor shown.
std::shared_ptr<std::vector<Wait>> queueSlowly(const std::vector<Key>& keys) {
    // Both lists are shared with the hook, which is called long after this function has returned.
    // The keys are copied into the deque, so the caller's vector need not outlive the call, and a
    // caller may ignore the returned list.
    auto waits = std::make_shared<std::vector<Wait>>();
    auto left = std::make_shared<std::deque<Key>>(keys.begin(), keys.end());
    SimHost::onKeyWait = [waits, left] {
        // Recorded before the next key is queued; the other way round would not change the cursor,
        // but a wait after the last key must be recorded too, though it gets no key.
        waits->push_back({SimHost::cursorRow, SimHost::cursorColumn, SimHost::cursorShape});
        if (!left->empty()) {
            SimHost::keys.push_back(left->front());
            left->pop_front();
        }
    };
    return waits;
}

// The simulated screen gets its width before the services start on it. The name passed here comes
// back in the end-of-input message that the last test expects.
void start(int columns = 80) {
    SimHost::reset(columns);
    startServices("KORVANEX");
}

// n cells of the screen read from (row, column) onwards, continuing on the next rows.
std::string cellsFrom(int row, int column, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // Rows and columns are counted from 1, cells from 0. With 80 columns, reading from (1,
        // 79), i = 3 gives linear 81: one row down, cell 1, which is column 2. There is no range
        // check, so the cells asked for must all lie on the screen.
        const int linear = column - 1 + static_cast<int>(i);
        const int r = row + linear / SimHost::columns;
        const int c = linear % SimHost::columns;
        s.push_back(static_cast<char>(SimHost::cells[r - 1][c].character));
    }
    return s;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// ---- The key table ---------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::vector<Key> keys;  // Enter follows
    std::string line;
    // The editing position when Enter is read, counted from 0, so on row 1 the cursor is expected
    // at column position + 1.
    std::size_t position;
    // Left out by the cases that must stay silent.
    int bells = 0;
};

// Each case starts on an empty line in overwrite mode. "overwrite in the middle" types abc
// (position 3), goes left to 1, and X replaces the b: aXc at position 2. With Insert before the
// letters, as in the next case, they push bc to the right instead.
std::vector<KeyCase> keyCases() {
    // A character key of value 0, which is a different key from NamedKey::NullCharacter; the
    // beeping case holds both. Its 15 bells are ten named keys, this one and the four control
    // characters; the X behind them shows that insert mode is still on.
    const Key nul = Key::of(0);
    // Where a literal is split, as in "ab\x82" "cd", the split matters: a hex escape takes in all
    // hex digits that follow, so c and d would become part of it.
    return {
        {"typed characters", script({"abc"}), "abc", 3},
        {"overwrite in the middle", script({"abc", NamedKey::Left, NamedKey::Left, "X"}), "aXc", 2},
        {"insert in the middle", script({"abc", NamedKey::Left, NamedKey::Left, NamedKey::Insert, "XY"}), "aXYbc", 3},
        {"Ctrl-R switches insert", script({"abc", NamedKey::Home, "\x12", "X", "\x12", "Y"}), "XYbc", 2},
        {"Left ends insert mode", script({"abc", NamedKey::Insert, NamedKey::Left, "X"}), "abX", 3},
        {"Backspace keeps insert mode", script({"abc", NamedKey::Left, NamedKey::Insert, NamedKey::Backspace, "X"}),
         "aXc", 2},
        {"Backspace", script({"abc", NamedKey::Backspace}), "ab", 2},
        {"Ctrl-H", script({"abc", "\x08\x08"}), "a", 1},
        {"Backspace at 0 deletes the first character", script({"abc", NamedKey::Home, NamedKey::Backspace}), "bc", 0},
        {"Backspace on an empty line", script({NamedKey::Backspace}), "", 0},
        {"Del", script({"abc", NamedKey::Home, NamedKey::Delete}), "bc", 0},
        {"Del at the end", script({"abc", NamedKey::Delete}), "abc", 3},
        {"Del keeps insert mode", script({"abc", NamedKey::Home, NamedKey::Insert, NamedKey::Delete, "X"}), "Xbc", 1},
        {"Left at 0", script({"ab", NamedKey::Home, NamedKey::Left}), "ab", 0},
        {"Ctrl-]", script({"abc", "\x1d\x1d"}), "abc", 1},
        {"Right inside", script({"abc", NamedKey::Home, NamedKey::Right}), "abc", 1},
        {"Right at the end adds a blank", script({"abc", NamedKey::Right}), "abc ", 4},
        {"Ctrl-backslash at the end", script({"ab", "\x1c\x1c"}), "ab  ", 4},
        {"Home", script({"abc", NamedKey::Home}), "abc", 0},
        {"Ctrl-K", script({"abc", "\x0b"}), "abc", 0},
        {"End", script({"abc", NamedKey::Home, NamedKey::End}), "abc", 3},
        {"Ctrl-N", script({"abc", NamedKey::Home, "\x0e"}), "abc", 3},
        {"Ctrl-End", script({"abcdef", NamedKey::Left, NamedKey::Left, NamedKey::Left, NamedKey::CtrlEnd}), "abc", 3},
        {"Ctrl-E", script({"abcdef", NamedKey::Home, NamedKey::Right, "\x05"}), "a", 1},
        {"Esc", script({"abc", "\x1b"}), "", 0},
        {"Ctrl-U then typing", script({"abc", NamedKey::Left, "\x15", "z"}), "z", 1},
        {"Tab", script({"ab", "\t"}), "ab      ", 8},
        {"Tab from a multiple of 8", script({"abcdefgh", "\t"}), "abcdefgh        ", 16},
        {"Tab overwrites", script({"abcdefghij", NamedKey::Home, NamedKey::Right, "\t"}), "a       ij", 8},
        {"Tab inserts", script({"abc", NamedKey::Home, NamedKey::Insert, "\t"}), "        abc", 8},
        {"Ctrl-J does nothing and ends insert", script({"abc", NamedKey::Left, NamedKey::Insert, "\n", "X"}), "abX", 3},
        {"F1 does nothing and keeps insert",
         script({"abc", NamedKey::Left, NamedKey::Insert, Key::named(NamedKey::Function, 1), "X"}), "abXc", 3},
        {"beeping keys keep the line and insert mode",
         script({"abc", NamedKey::Left, NamedKey::Insert, NamedKey::Up, NamedKey::Down, NamedKey::PageUp,
                 NamedKey::PageDown, NamedKey::CtrlHome, NamedKey::CtrlPageDown, NamedKey::ShiftTab,
                 NamedKey::NullCharacter, Key::named(NamedKey::Alt, 'x'), NamedKey::OtherKey, nul, "\x1e\x1f\x07\x0c",
                 "X"}),
         "abXc", 3, 15},
        {"control characters that are typed", script({"\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"}),
         "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 11},
        {"high bytes", script({"\xb0\x82\xff"}), "\xb0\x82\xff", 3},
        // Words are letters and digits only.
        {"Ctrl-Left from the end", script({"one two  three", NamedKey::CtrlLeft}), "one two  three", 9},
        {"Ctrl-Left twice", script({"one two  three", NamedKey::CtrlLeft, NamedKey::CtrlLeft}), "one two  three", 4},
        {"Ctrl-Left inside a word", script({"one two", NamedKey::Left, NamedKey::Left, "\x02"}), "one two", 4},
        {"Ctrl-Left over punctuation", script({"ab-cd..", "\x02\x02"}), "ab-cd..", 0},
        {"Ctrl-Left at 0", script({"ab", NamedKey::Home, NamedKey::CtrlLeft}), "ab", 0},
        {"Ctrl-B: a high byte ends a word",
         script({"ab\x82"
                 "cd",
                 "\x02"}),
         "ab\x82"
         "cd",
         3},
        {"Ctrl-Right", script({"one two  three", NamedKey::Home, NamedKey::CtrlRight}), "one two  three", 4},
        {"Ctrl-Right twice", script({"one two  three", NamedKey::Home, "\x06\x06"}), "one two  three", 9},
        {"Ctrl-Right from inside the last word", script({"one two", NamedKey::Left, NamedKey::CtrlRight}), "one two",
         7},
        {"Ctrl-Right from punctuation", script({"a,,b9", NamedKey::Home, NamedKey::Right, "\x06"}), "a,,b9", 3},
        {"Ctrl-Right ends insert mode", script({"ab cd", NamedKey::Home, NamedKey::Insert, NamedKey::CtrlRight, "X"}),
         "ab Xd", 4},
    };
}

// Runs every case twice, with a real wait before each key and with all keys queued at once, and
// demands the same line, bells, screen and cursor. Reading ahead may thus change how often the
// screen is updated, but not the outcome.
TEST(LineEditorKeys, EachKeyGivesItsLineAndEditingPosition) {
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.name);
        for (bool slowly : {true, false}) {
            SCOPED_TRACE(slowly ? "one key per wait" : "all keys waiting");
            start();
            // A copy, because Enter is appended and the case itself is const.
            std::vector<Key> keys = c.keys;
            keys.push_back(Key::of(13));
            // Stays null in the round with all keys waiting, so it is read only under slowly.
            std::shared_ptr<std::vector<Wait>> waits;
            if (slowly) waits = queueSlowly(keys);
            else queueFast(keys);

            const Text line = Console::editLine();

            EXPECT_EQ(line, c.line);
            EXPECT_EQ(SimHost::bellCount, c.bells);
            EXPECT_EQ(cellsFrom(1, 1, line.size()), line);
            // At most, not equal: trimmedRow drops trailing blanks, so "abc " has a size of 4
            // while its row gives 3. A longer row would mean that a deletion left characters
            // behind.
            EXPECT_LE(SimHost::trimmedRow(1).size(), line.size()) << "stale characters after the line";
            EXPECT_EQ(Console::cursorRow, 1);
            // editLine leaves the cursor on the editing position and does not go to a new row;
            // that happens in inputText.
            EXPECT_EQ(Console::cursorColumn, static_cast<int>(c.position) + 1);
            EXPECT_EQ(SimHost::cursorShape, Host::CursorShape::Hidden);
            if (slowly) {
                ASSERT_FALSE(waits->empty());
                // The last wait is the one that hands over Enter, so all keys of the case have
                // taken effect by then.
                EXPECT_EQ(waits->back().row, 1);
                EXPECT_EQ(waits->back().column, static_cast<int>(c.position) + 1) << "host cursor at Enter's wait";
            }
        }
    }
}

TEST(LineEditorKeys, CursorIsUnderlineInOverwriteAndBlockInInsertWhileWaiting) {
    start();
    auto waits = queueSlowly(script({"a", NamedKey::Insert, "b", NamedKey::Insert, NamedKey::Insert, NamedKey::Left,
                                     "\x12", NamedKey::Function, "\r"}));
    Console::editLine();
    using Shape = Host::CursorShape;
    // Entry i is the shape after i keys. Insert turns the block on at 2, b keeps it at 3, two more
    // Inserts switch it off and on at 4 and 5, Left ends it at 6, Ctrl-R brings it back at 7, and
    // the function key leaves it alone at 8.
    const std::vector<Shape> expected{Shape::Underline, Shape::Underline, Shape::Block, Shape::Block, Shape::Underline,
                                      Shape::Block,     Shape::Underline, Shape::Block, Shape::Block};
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(waits->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*waits)[i].shape, expected[i]) << "wait " << i;
    EXPECT_EQ(SimHost::cursorShape, Shape::Hidden);
}

TEST(LineEditorKeys, CtrlTSwitchesTheKeyLineAndLeavesTheLine) {
    for (int columns : {80, 40}) {
        start(columns);
        SimHost::type("ab");
        SimHost::press(Key::named(NamedKey::Left));
        SimHost::press(Key::named(NamedKey::Insert));
        SimHost::type("\x14");
        SimHost::keys.push_back(Key::of(13));
        bool keyLineWhileTyping = false;
        std::string row25;
        SimHost::onKeyWait = [&] {
            // With one key left, the Enter, Ctrl-T has been handled and the line is still open,
            // which is the moment to look at row 25.
            if (SimHost::keys.size() == 1) {
                keyLineWhileTyping = Console::keyLineShown;
                row25 = SimHost::trimmedRow(25);
            }
        };
        EXPECT_EQ(Console::editLine(), "ab");
        EXPECT_TRUE(keyLineWhileTyping);
        // Labels start every 8 cells, so ten fit in 80 columns and five in 40.
        EXPECT_EQ(row25, columns == 80 ? "1       2       3       4       5       6       7       8       9       10"
                                       : "1       2       3       4       5");

        // Off again; insert mode survives Ctrl-T.
        SimHost::onKeyWait = nullptr;
        // No start() in between: the key line is still shown from the first call, so this Ctrl-T
        // switches it off. The X landing between a and b shows that insert mode was kept.
        SimHost::type("ab");
        SimHost::press(Key::named(NamedKey::Left));
        SimHost::press(Key::named(NamedKey::Insert));
        SimHost::type("\x14X\r");
        EXPECT_EQ(Console::editLine(), "aXb");
        EXPECT_FALSE(Console::keyLineShown);
        EXPECT_EQ(SimHost::trimmedRow(25), "");
    }
}

// ---- The 255-byte limit --------------------------------------------------------------------

TEST(LineEditorLimit, The256thCharacterIsRefusedWithABeep) {
    for (bool slowly : {true, false}) {
        SCOPED_TRACE(slowly ? "one key per wait" : "all keys waiting");
        start();
        // Of 258 characters 255 fit. Once the line is full, Right, Tab and the inserted Y and Tab
        // are refused as well, since each would lengthen it. The second Insert returns to
        // overwrite, where Z replaces the first x and the length stays 255, so it is accepted
        // without a beep.
        std::vector<Key> keys = script({repeated('x', 258).c_str(), NamedKey::Right, "\t", NamedKey::Home,
                                        NamedKey::Insert, "Y", "\t", NamedKey::Insert, "Z\r"});
        if (slowly) queueSlowly(keys);
        else queueFast(keys);
        const Text line = Console::editLine();
        EXPECT_EQ(line, Text(1, 'Z').append(254, 'x'));
        // 3 typed characters, Right at the end, Tab, inserted Y, inserted Tab.
        EXPECT_EQ(SimHost::bellCount, 7);
        // One cell more than the line: 255 characters fill rows 1 to 3 and 15 cells of row 4, and
        // the next cell must be blank, so no refused character was drawn.
        EXPECT_EQ(cellsFrom(1, 1, 256), line + " ");
    }
}

TEST(LineEditorLimit, TabIsRefusedWholeWhenItWouldPassTheLimit) {
    start();
    // 250 characters: the Tab's 6 blanks would make 256.
    SimHost::type(repeated('a', 250) + "\t");
    // 247 characters: one blank makes 248.
    SimHost::type("\x08\x08\x08\t\r");
    // Tells a whole refusal from a partial one. Had the first Tab put in the five blanks that
    // still fit, three Ctrl-H would leave 252 characters, and the second Tab would be refused too.
    const Text line = Console::editLine();
    EXPECT_EQ(SimHost::bellCount, 1);
    EXPECT_EQ(line, repeated('a', 247) + " ");
}

TEST(LineEditorLimit, RedirectedInputLongerThan255IsCutWithBeeps) {
    start();
    SimHost::inputIsConsole = false;
    SimHost::type(repeated('q', 260) + "\r");
    const Text answer = Console::inputText("");
    // The first 255 characters are kept, and the 5 beyond them give one beep each; Enter still
    // ends the line.
    EXPECT_EQ(answer, repeated('q', 255));
    EXPECT_EQ(SimHost::bellCount, 5);
}

// ---- Lines over several rows --------------------------------------------------------------

// Checks that the rows show exactly the line from its first cell and blanks after it,
// and that the console cursor stands on the editing position's cell.
void expectLineOnScreen(int row, int column, const Text& line, std::size_t position, std::size_t blanksAfter) {
    EXPECT_EQ(cellsFrom(row, column, line.size()), line);
    // The start column may lie far past the screen's width, as cellsFrom carries it over to the
    // right row. Column 5 plus 195 characters gives 200, which is row + 2, column 40. The blanks
    // catch characters left over from when the line was longer.
    EXPECT_EQ(cellsFrom(row, column + static_cast<int>(line.size()), blanksAfter), repeated(' ', blanksAfter));
    // For a line from (5, 5) and position 85, linear is 89, so with 80 columns the cursor belongs
    // on row 6, column 10.
    const int linear = column - 1 + static_cast<int>(position);
    EXPECT_EQ(Console::cursorRow, row + linear / SimHost::columns);
    EXPECT_EQ(Console::cursorColumn, linear % SimHost::columns + 1);
}

TEST(LineEditorRows, LongLineOverThreeRowsEditedInTheMiddle) {
    start();
    Console::locate(5, 1);
    Console::print({PrintItem::ofText("NAME")}, false);
    std::string typed;
    for (int i = 0; i < 200; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    // Back to index 70 (row 5, column 75), insert 15 characters, then delete 20 from 90.
    SimHost::type(typed);
    SimHost::press(Key::named(NamedKey::Home));
    for (int i = 0; i < 70; ++i) SimHost::press(Key::named(NamedKey::Right));
    SimHost::press(Key::named(NamedKey::Insert));
    SimHost::type("0123456789ABCDE");
    for (int i = 0; i < 20; ++i) SimHost::press(Key::named(NamedKey::Delete));
    // After the insertion the editing position is 85, in front of the character that was typed at
    // index 70. The 20 Deletes therefore remove typed indexes 70 to 89, and the text goes on from
    // 90: 200 + 15 - 20 = 195 characters.
    Text expected = typed.substr(0, 70) + "0123456789ABCDE" + typed.substr(90);

    SimHost::onKeyWait = [&] {
        // The checks run inside the wait, while the line is still being edited; Enter is queued
        // only after them. The 20 blanks are the cells that the line gave up when it shrank from
        // 215 to 195.
        if (SimHost::keys.empty()) {
            // The last wait: everything has been handled.
            expectLineOnScreen(5, 5, expected, 85, 20);
            EXPECT_EQ(SimHost::cursorRow, 6);
            EXPECT_EQ(SimHost::cursorColumn, 10);
            SimHost::keys.push_back(Key::of(13));
        }
    };
    const Text line = Console::editLine();
    EXPECT_EQ(line, expected);
    EXPECT_EQ(SimHost::trimmedRow(4), "");
    EXPECT_EQ(SimHost::row(5).substr(0, 4), "NAME");
    // At its longest the line took 4 + 215 = 219 cells, which fit in rows 5 to 7, so nothing may
    // have reached row 8.
    EXPECT_EQ(SimHost::trimmedRow(8), "");
}

TEST(LineEditorRows, LineThatScrollsTheWindowStaysWholeWhenEditedInTheMiddle) {
    start(40);
    for (int r = 1; r <= 24; ++r) {
        Console::locate(r, 1);
        Console::print({PrintItem::ofText("row" + std::to_string(r))}, false);
    }
    Console::locate(22, 1);
    Console::print({PrintItem::ofText("? ")}, false);
    std::string typed;
    for (int i = 0; i < 190; ++i) typed.push_back(static_cast<char>('A' + i % 26));
    // 192 cells from row 22 need five rows: the window scrolls twice and the line then
    // starts on row 20. Index 50 is on the line's second row; three characters go in there.
    SimHost::type(typed);
    SimHost::press(Key::named(NamedKey::Home));
    for (int i = 0; i < 50; ++i) SimHost::press(Key::named(NamedKey::Right));
    SimHost::press(Key::named(NamedKey::Insert));
    SimHost::type("xyz");
    const Text expected = typed.substr(0, 50) + "xyz" + typed.substr(50);
    SimHost::onKeyWait = [&] {
        if (SimHost::keys.empty()) {
            // The prompt and 193 characters take 195 of the five rows' 200 cells, so the insertion
            // causes no further scroll, and the 5 blanks reach the end of row 24. Position 53 is
            // cell 55 from the row's start: one row down, column 16.
            expectLineOnScreen(20, 3, expected, 53, 5);
            EXPECT_EQ(SimHost::cursorRow, 21);
            EXPECT_EQ(SimHost::cursorColumn, 16);
            SimHost::keys.push_back(Key::of(13));
        }
    };
    EXPECT_EQ(Console::editLine(), expected);
    // Two scrolls moved row 21 up to 19, directly above the line; a third would have put row22's
    // line there.
    EXPECT_EQ(SimHost::trimmedRow(19), "row21");
    EXPECT_EQ(SimHost::row(20).substr(0, 2), "? ");
    EXPECT_EQ(SimHost::trimmedRow(25), "") << "row 25 is never scrolled into";
}

TEST(LineEditorRows, PositionAfterTheLastColumnOpensTheNextRow) {
    start(40);
    Console::locate(24, 1);
    Console::print({PrintItem::ofText("? ")}, false);
    // 43 keys, so 43 waits: 38 letters, Left, Right, two Ctrl-H and Enter. Wait 38 is the first
    // with all the letters on the screen.
    auto waits = queueSlowly(script({repeated('z', 38).c_str(), NamedKey::Left, NamedKey::Right, "\x08\x08\r"}));
    EXPECT_EQ(Console::editLine(), repeated('z', 36));
    ASSERT_EQ(waits->size(), 43u);
    const auto at = [&](std::size_t i) { return std::make_pair((*waits)[i].row, (*waits)[i].column); };
    // 38 characters fill row 24: the window scrolls and the cursor waits on a blank at
    // column 1 of the new row 24.
    EXPECT_EQ(at(38), std::make_pair(24, 1));
    EXPECT_EQ(at(39), std::make_pair(23, 40)) << "Left from column 1 goes to the row above";
    EXPECT_EQ(at(40), std::make_pair(24, 1));
    EXPECT_EQ(at(41), std::make_pair(23, 40));
    EXPECT_EQ(at(42), std::make_pair(23, 39));
    // The two Ctrl-H took back the letters in columns 39 and 40 of the row above, so 36 remain
    // after the prompt. The row opened by the scroll stays, blank.
    EXPECT_EQ(SimHost::trimmedRow(23), "? " + repeated('z', 36));
    EXPECT_EQ(SimHost::trimmedRow(24), "");
}

TEST(LineEditorRows, EnterInTheMiddleEndsTheRowOfTheEditingPosition) {
    start();
    // 100 characters from row 3: rows 3 and 4. Enter on row 3: the next output goes on row 4.
    Console::locate(3, 1);
    SimHost::type(repeated('m', 100));
    SimHost::press(Key::named(NamedKey::Home));
    SimHost::type("\r");
    // Called through inputText because it moves to a new row after Enter. It does so from the
    // editing position on row 3, not from the line's end, so the cursor lands on row 4, where the
    // rest of the line stands.
    EXPECT_EQ(Console::inputText(""), repeated('m', 100));
    EXPECT_EQ(Console::cursorRow, 4);
    EXPECT_EQ(Console::cursorColumn, 1);
}

TEST(LineEditorRows, WaitingCharactersAreTypedInGroupsOf16) {
    start();
    SimHost::type(repeated('g', 40) + "\r");
    // Taken just before the call, so that updates made by start() do not count.
    const int presentsBefore = SimHost::presentCount;
    EXPECT_EQ(Console::editLine(), repeated('g', 40));
    // The first wait, one present per group (16, 16, and 8 with Enter read behind them),
    // and one for Enter; typed one by one it would be 42.
    EXPECT_EQ(SimHost::presentCount - presentsBefore, 5);
}

// ---- Line entry: prompt, answers, "Redo from start" ---------------------------------------

TEST(LineEntry, FortyColumnWrapOfTheQuestionMark) {
    start();
    Console::setWidth(40);
    // Fills all but the last column. The question mark takes column 40 and the blank after it
    // wraps to row 2, so the answer starts at column 2 and the cursor waits at 5 after three
    // letters.
    Console::print({PrintItem::ofText(repeated('Q', 39))}, false);
    SimHost::type("abc");
    int waitColumn = 0;
    SimHost::onKeyWait = [&] {
        if (SimHost::keys.empty()) {
            waitColumn = SimHost::cursorColumn;
            SimHost::type("\r");
        }
    };
    EXPECT_EQ(Console::inputText(""), "abc");
    EXPECT_EQ(SimHost::row(1), repeated('Q', 39) + "?");
    EXPECT_EQ(SimHost::trimmedRow(2), " abc");
    EXPECT_EQ(waitColumn, 5);
    EXPECT_EQ(Console::cursorRow, 3);
}

TEST(LineEntry, EditorStartingPastTheEndWritesABlankAndStartsOnTheNextRow) {
    start();
    Console::setWidth(40);
    // A full row leaves the cursor past column 40, where no character can be typed. The editor has
    // to move on to row 2 before it takes its first key.
    Console::print({PrintItem::ofText(repeated('P', 40))}, false);
    SimHost::type("hi\r");
    EXPECT_EQ(Console::editLine(), "hi");
    EXPECT_EQ(SimHost::trimmedRow(2), "hi");
    EXPECT_EQ(Console::cursorRow, 2);
    EXPECT_EQ(Console::cursorColumn, 3);
}

TEST(LineEntry, RedoFromStartLayout) {
    start();
    Console::print({PrintItem::ofText("QUESTION")}, false);
    // A comma outside quotes makes this answer invalid; in quotes it is accepted, as TextAnswers
    // shows.
    SimHost::type("a,b\r");
    SimHost::type("fine\r");
    EXPECT_EQ(Console::inputText(" NAME"), "fine");
    EXPECT_EQ(SimHost::trimmedRow(1), "QUESTION NAME? a,b");
    EXPECT_EQ(SimHost::trimmedRow(2), "");
    EXPECT_EQ(SimHost::trimmedRow(3), "Redo from start");
    // The repeated question has the prompt given to inputText but not the QUESTION printed
    // beforehand, which inputText knows nothing of.
    EXPECT_EQ(SimHost::trimmedRow(4), " NAME? fine");
    EXPECT_EQ(Console::cursorRow, 5);
    EXPECT_EQ(Console::cursorColumn, 1);
}

TEST(LineEntry, NumberErrorsShowTheirMessageBeforeRedo) {
    start();
    // Four answers for one call, which asks again until a number is valid. 1E39 is beyond single
    // precision (about 3.4E38), 40000 is beyond the 32767 of an integer marked by %, and 12abc is
    // no number, which brings the redo without a message of its own.
    SimHost::type("1E39\r40000%\r12abc\r-.5\r");
    EXPECT_EQ(Console::inputNumber(""), -0.5f);
    const std::vector<std::string> rows{
        "? 1E39",          "",        "Overflow", "Redo from start", "? 40000%", "", "Type mismatch",
        "Redo from start", "? 12abc", "",         "Redo from start", "? -.5",    ""};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(SimHost::trimmedRow(static_cast<int>(i) + 1), rows[i]);
}

TEST(LineEntry, TextAnswers) {
    struct Case {
        const char* typed;
        const char* answer;
    };
    // Blanks around the answer go, quotes are removed and protect a comma, a missing closing quote
    // is tolerated, a colon needs no quotes, and an empty line is a valid empty answer.
    const Case cases[] = {
        {"  yes  ", "yes"},
        {"\"a,b\"", "a,b"},
        {"", ""},
        {"\"abc", "abc"},
        {"12:30", "12:30"},
        // A blank added by Right at the end is a trailing blank the rule removes.
        {"Y\x1c", "Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        start();
        SimHost::type(std::string(c.typed) + "\r");
        EXPECT_EQ(Console::inputText(""), c.answer);
        EXPECT_EQ(SimHost::trimmedRow(2), "") << "no redo";
    }
}

TEST(LineEntry, NumberAnswers) {
    struct Case {
        const char* typed;
        float value;
    };
    // An empty answer counts as 0, blanks are skipped even between digits ("1 2" is 12), and &H
    // starts a hexadecimal number. The values are exact in a float, so they can be compared with
    // ==.
    const Case cases[] = {{"", 0.0f}, {" 12 ", 12.0f}, {"1 2", 12.0f}, {"1E3", 1000.0f}, {"&H10", 16.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        start();
        SimHost::type(std::string(c.typed) + "\r");
        EXPECT_EQ(Console::inputNumber(""), c.value);
        EXPECT_EQ(SimHost::trimmedRow(2), "") << "no redo";
    }
}

// ---- The break and the end of input ------------------------------------------------------------

TEST(LineEntryEnd, BreakWritesItsMessageAtTheEditingPosition) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        const char* row;
        int endColumn;  // the console cursor, moved to the end of the typed text
    };
    // The answer starts at column 3 after "? ", so five letters end before column 8 and the seven
    // of heXYllo before column 10. The message is written where the cursor stands: three back from
    // the end of hello it covers the llo. The "more" behind the last break must not show up.
    const Case cases[] = {
        {"Ctrl-C at the end", script({"hello", "\x03"}), "? hello*Break*", 8},
        {"Ctrl-Break at the end", script({"hello", NamedKey::CtrlBreak}), "? hello*Break*", 8},
        {"Ctrl-C three back", script({"hello", NamedKey::Left, NamedKey::Left, NamedKey::Left, "\x03"}), "? he*Break*",
         8},
        // The break key is read ahead with the typed characters and handled without a wait.
        {"Ctrl-C behind inserted characters",
         script({"hello", NamedKey::Left, NamedKey::Left, NamedKey::Left, NamedKey::Insert, "XY\x03", "more"}),
         "? heXY*Break*", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        queueFast(c.keys);
        // The break ends the program instead of returning an answer, so the call runs under
        // runToEnd, which gives back the exit status.
        const int status = SimHost::runToEnd([] { Console::inputText(""); });
        EXPECT_EQ(status, RunError::breakExitStatus);
        EXPECT_EQ(SimHost::trimmedRow(1), c.row);
        EXPECT_EQ(SimHost::trimmedRow(2), "Hit any key to return to system");
        EXPECT_EQ(SimHost::consoleOutput, "*Break*\r\nHit any key to return to system\r\n");
        // Still row 1, although the "Hit any key" line stands on row 2: that line does not move
        // the console's own cursor.
        EXPECT_EQ(Console::cursorRow, 1);
        EXPECT_EQ(Console::cursorColumn, c.endColumn);
        EXPECT_EQ(SimHost::discardCount, 2) << "waiting keys discarded at the break and before the key wait";
    }
}

TEST(LineEntryEnd, EndOfInputEndsWithInputPastEnd) {
    start();
    SimHost::inputIsConsole = false;
    // No Enter follows, so the redirected input runs out in the middle of a line; the characters
    // already read do not count as an answer.
    SimHost::type("partial");
    const int status = SimHost::runToEnd([] { Console::inputText(""); });
    EXPECT_EQ(status, RunError::inputPastEnd);
    // rfind from position 0 tests whether the output begins with this text. The address behind it
    // is left out of the comparison.
    EXPECT_EQ(SimHost::consoleOutput.rfind("\r\nInput past end in module KORVANEX at address ", 0), 0u)
        << SimHost::consoleOutput;
}

}  // namespace
