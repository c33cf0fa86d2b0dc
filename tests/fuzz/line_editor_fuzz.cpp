// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS line_editor_fuzz.
//
// Drives the line editor over the simulated host with key streams made from the fuzz
// bytes: characters, every named key, Ctrl keys, Tab, Ins, Ctrl-T, long runs of typed
// characters that wrap and scroll the window, Enter, and the break. The screen starts at
// 40 or 80 columns with the cursor anywhere on rows 1 to 24 (past-the-end included) and
// known rows above it. After every key (or group) the editor handled:
// - the line is at most 255 bytes and the editing position lies inside it;
// - the cells from the line's start show the line exactly, with blanks after it;
// - the rows above the line are the ones that were there, moved up by the scrolls;
// - the console cursor stands on the editing position's cell; row 25 shows the key line
//   exactly when it is on.
// At every wait the host cursor stands on that cell with the shape for insert mode. A
// break leaves "*Break*" at the editing position's cell and the console cursor at the end.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "line_editor_probe.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

using Host::Key;
using Host::NamedKey;

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "line editor fuzz: %s\n", what);
    std::abort();
}

const Key otherKeys[] = {
    Key::named(NamedKey::Backspace),
    Key::named(NamedKey::Delete),
    Key::named(NamedKey::Insert),
    Key::named(NamedKey::Left),
    Key::named(NamedKey::Right),
    Key::named(NamedKey::Up),
    Key::named(NamedKey::Down),
    Key::named(NamedKey::Home),
    Key::named(NamedKey::End),
    Key::named(NamedKey::PageUp),
    Key::named(NamedKey::PageDown),
    Key::named(NamedKey::CtrlLeft),
    Key::named(NamedKey::CtrlRight),
    Key::named(NamedKey::CtrlHome),
    Key::named(NamedKey::CtrlEnd),
    Key::named(NamedKey::CtrlPageUp),
    Key::named(NamedKey::CtrlPageDown),
    Key::named(NamedKey::ShiftTab),
    Key::named(NamedKey::Function, 1),
    Key::named(NamedKey::Alt, 'x'),
    Key::named(NamedKey::NullCharacter),
    Key::named(NamedKey::OtherKey),
    // Ctrl keys, all but Ctrl-C and Enter, which have bytes of their own below.
    Key::of(0),
    Key::of(1),
    Key::of(2),
    Key::of(4),
    Key::of(5),
    Key::of(6),
    Key::of(7),
    Key::of(8),
    Key::of(9),
    Key::of(10),
    Key::of(11),
    Key::of(12),
    Key::of(14),
    Key::of(15),
    Key::of(16),
    Key::of(17),
    Key::of(18),
    Key::of(19),
    Key::of(20),
    Key::of(21),
    Key::of(22),
    Key::of(23),
    Key::of(24),
    Key::of(25),
    Key::of(26),
    Key::of(27),
    Key::of(28),
    Key::of(29),
    Key::of(30),
    Key::of(31),
    // The editing keys once more, so that moves and insert mode come often.
    Key::named(NamedKey::Left),
    Key::named(NamedKey::Left),
    Key::named(NamedKey::Right),
    Key::named(NamedKey::Home),
    Key::named(NamedKey::Insert),
    Key::named(NamedKey::Backspace),
    Key::of(9),
    Key::of(20),
};
constexpr std::size_t otherKeyCount = sizeof otherKeys / sizeof otherKeys[0];

Key keyOf(uint8_t b) {
    if (b < 96) return Key::of(static_cast<uint8_t>(32 + b));
    if (b < 160) return otherKeys[(b - 96) % otherKeyCount];
    if (b < 252) return Key::of(static_cast<uint8_t>(128 + (b - 160)));
    if (b == 252) return Key::of(13);
    if (b == 253) return Key::named(NamedKey::CtrlBreak);
    return Key::of(3);
}

constexpr uint8_t typedRun = 254;  // 50 typed letters
constexpr int typedRunLength = 50;

// Appends the keys of the bytes; tells whether a break key is among them.
bool keysFrom(const uint8_t* data, std::size_t size, std::vector<Key>& keys) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) count += data[i] == typedRun ? typedRunLength : 1;
    const std::size_t start = keys.size();
    keys.resize(start + count);
    Key* next = keys.data() + start;
    bool breakKey = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == typedRun) {
            for (int k = 0; k < typedRunLength; ++k) *next++ = Key::of(static_cast<uint8_t>('a' + (k + i) % 26));
            continue;
        }
        const Key key = keyOf(data[i]);
        breakKey = breakKey || key == Key::of(3) || key == Key::named(NamedKey::CtrlBreak);
        *next++ = key;
    }
    return breakKey;
}

// ---- What the screen must show --------------------------------------------------------------
//
// Every check below holds for the whole screen after every key. A row is looked at again only
// when its cells or what it must show changed since the last key: the host marks every row it
// writes or scrolls, and what a row must show depends only on the line, the start row and the
// key line state. So each key costs the rows it touched, not the whole screen.

using Screen = SimHost::Cell[Host::screenRows][80];

struct LineStart {
    int row;
    int column;
    Screen cells;     // the whole screen when the line began
    bool blankAfter;  // everything after the start was blank
};

LineStart lineStart;
bool lineBegins = false;
LineEditorProbe::View lastView{};
Text lastLine;

// The start row and the key line state as of the last check (lastLine is its line).
int checkedStartRow = 0;
bool checkedKeyLine = false;

struct Cell {
    int row;
    int column;
};

// The helpers below only count, or read inside the screen's rows and the two lines by the
// counts their callers give. They run for every key, and the address and undefined-behaviour
// checks are there for the code under test, which they do not run: they go without.
#define COMPARE_HELPER __attribute__((no_sanitize("address", "undefined")))

COMPARE_HELPER std::size_t firstDifference(const char* a, const char* b, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {  // 32 bytes at a time: lines are long, and mostly the same
        uint64_t x[4], y[4];
        std::memcpy(x, a + i, 32);
        std::memcpy(y, b + i, 32);
        if (((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) != 0) break;
    }
    while (i < count && a[i] == b[i]) ++i;
    return i;
}

COMPARE_HELPER Cell cellOf(int startRow, int startColumn, std::size_t index) {
    const int linear = startColumn - 1 + static_cast<int>(index);
    return {startRow + linear / SimHost::columns, linear % SimHost::columns + 1};
}

char cellAt(Cell c) { return static_cast<char>(SimHost::cells[c.row - 1][c.column - 1].character); }

// The row compares below look at four cells at a time: a cell is its character byte then its
// attribute byte, and the mask keeps the characters only.
static_assert(sizeof(SimHost::Cell) == 2 && offsetof(SimHost::Cell, character) == 0);
static_assert(std::endian::native == std::endian::little);
constexpr uint64_t characterBytes = 0x00FF00FF00FF00FF;

COMPARE_HELPER uint64_t fourCells(const SimHost::Cell* cells) {
    uint64_t x;
    std::memcpy(&x, cells, 8);
    return x;
}

// Four characters spread out to the places they have in four cells.
COMPARE_HELPER uint64_t asCells(const char* text) {
    uint32_t t;
    std::memcpy(&t, text, 4);
    uint64_t x = t;
    x = (x | x << 16) & 0x0000FFFF0000FFFF;
    return (x | x << 8) & characterBytes;
}

COMPARE_HELPER bool sameCharacters(const SimHost::Cell* a, const SimHost::Cell* b, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4)
        if (((fourCells(a + i) ^ fourCells(b + i)) & characterBytes) != 0) return false;
    for (; i < count; ++i)
        if (a[i].character != b[i].character) return false;
    return true;
}

COMPARE_HELPER bool showsText(const SimHost::Cell* cells, const char* text, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4)
        if (((fourCells(cells + i) & characterBytes) ^ asCells(text + i)) != 0) return false;
    for (; i < count; ++i)
        if (cells[i].character != static_cast<uint8_t>(text[i])) return false;
    return true;
}

COMPARE_HELPER bool blankFrom(int row, int column) {
    const SimHost::Cell* cells = SimHost::cells[row - 1];
    int i = column - 1;
    for (; i + 4 <= SimHost::columns; i += 4)
        if ((fourCells(cells + i) & characterBytes) != 0x0020002000200020) return false;
    for (; i < SimHost::columns; ++i)
        if (cells[i].character != ' ') return false;
    return true;
}

bool restBlankFrom(Cell from) {
    for (int r = from.row; r <= Console::textWindowRows; ++r)
        if (!blankFrom(r, r == from.row ? from.column : 1)) return false;
    return true;
}

std::string keyLineOf(int columns) {
    std::string line(static_cast<std::size_t>(columns), ' ');
    const int keys = columns == 40 ? 5 : 10;
    for (int k = 1, at = 0; k <= keys; ++k) {
        const std::string number = std::to_string(k);
        line.replace(static_cast<std::size_t>(at), number.size(), number);
        at += static_cast<int>(number.size()) + (number.size() == 2 ? 5 : 6) + 1;
    }
    return line;
}

const std::string keyLine40 = keyLineOf(40);
const std::string keyLine80 = keyLineOf(80);

// What one row of the screen must show after a key.
void checkRow(int r, const LineEditorProbe::View& view, int scrolls) {
    const SimHost::Cell* cells = SimHost::cells[r - 1];
    if (r == Host::screenRows) {
        const std::string& keys = SimHost::columns == 40 ? keyLine40 : keyLine80;
        require(Console::keyLineShown ? showsText(cells, keys.data(), SimHost::columns) : blankFrom(r, 1),
                "row 25 is not the key line state");
        return;
    }
    if (r < view.startRow) {
        require(sameCharacters(cells, lineStart.cells[r + scrolls - 1], SimHost::columns),
                "a row above the line changed");
        return;
    }
    if (r == view.startRow)
        require(sameCharacters(cells, lineStart.cells[lineStart.row - 1], view.startColumn - 1),
                "the start row's cells before the line changed");
    // The part of the line on this row, then blanks when everything after the start was.
    const int linear = (r - view.startRow) * SimHost::columns - (view.startColumn - 1);
    const int first = std::max(linear, 0);
    const int last = std::min(linear + SimHost::columns, static_cast<int>(view.line.size()));
    if (first < last)
        require(showsText(cells + (first - linear), view.line.data() + first, last - first),
                "screen differs from the line buffer");
    if (lineStart.blankAfter) {
        const Cell end = cellOf(view.startRow, view.startColumn, view.line.size());
        if (end.row < r) require(blankFrom(r, 1), "characters left after the line");
        if (end.row == r) require(blankFrom(r, end.column), "characters left after the line");
    }
}

void checkAfterKey(const LineEditorProbe::View& view) {
    bool everyRow = false;
    bool keyLineOnly = false;
    if (lineBegins) {
        lineBegins = false;
        // Rows 1 to 24 are what they must be by the very copy taken here, the line being empty;
        // only row 25 is not taken from the screen.
        keyLineOnly = true;
        require(view.line.empty() && view.position == 0 && !view.insertMode, "a line starts empty");
        lineStart.row = view.startRow;
        lineStart.column = view.startColumn;
        std::memcpy(lineStart.cells, SimHost::cells, sizeof lineStart.cells);
        lineStart.blankAfter = restBlankFrom({view.startRow, view.startColumn});
    }
    require(view.line.size() <= 255, "line over 255 bytes");
    require(view.position <= view.line.size(), "editing position outside the line");
    require(view.startColumn == lineStart.column, "start column moved");
    const int scrolls = lineStart.row - view.startRow;
    require(scrolls >= 0 && view.startRow >= 1, "start row moved down or off the screen");
    if (!view.line.empty())
        require(cellOf(view.startRow, view.startColumn, view.line.size() - 1).row <= Console::textWindowRows,
                "line runs below row 24");
    const Cell end = cellOf(view.startRow, view.startColumn, view.line.size());
    // That cell comes onto the screen only when the editing position stands on it.
    if (view.position == view.line.size())
        require(end.row <= Console::textWindowRows, "the editing position's cell is below row 24");

    // The rows whose expected content changed: none when the line is the one of the last
    // check, else from the first byte that differs to the end of the longer of the two.
    if (view.startRow != checkedStartRow && !keyLineOnly) everyRow = true;
    const std::size_t common = std::min(lastLine.size(), view.line.size());
    const std::size_t same = firstDifference(lastLine.data(), view.line.data(), common);
    const int changedFrom = cellOf(view.startRow, view.startColumn, same).row;
    const int changedTo = std::min(
        cellOf(view.startRow, view.startColumn, std::max(lastLine.size(), view.line.size())).row, Host::screenRows);
    uint32_t rows = std::exchange(SimHost::rowsChanged, 0);
    if (same < std::max(lastLine.size(), view.line.size()))
        for (int r = changedFrom; r <= changedTo; ++r) rows |= uint32_t{1} << (r - 1);
    if (Console::keyLineShown != checkedKeyLine) rows |= uint32_t{1} << (Host::screenRows - 1);
    if (everyRow) rows = (uint32_t{1} << Host::screenRows) - 1;
    if (keyLineOnly) rows = uint32_t{1} << (Host::screenRows - 1);
    for (; rows != 0; rows &= rows - 1) checkRow(std::countr_zero(rows) + 1, view, scrolls);
    checkedStartRow = view.startRow;
    checkedKeyLine = Console::keyLineShown;

    const Cell at = cellOf(view.startRow, view.startColumn, view.position);
    require(Console::cursorRow == at.row && Console::cursorColumn == at.column,
            "console cursor is not on the editing position's cell");
    lastView = view;
    if (same < std::max(lastLine.size(), view.line.size()))
        lastLine.replace(same, lastLine.npos, view.line.substr(same));
    lastView.line = lastLine;
}

void checkAtWait() {
    if (SimHost::cursorShape == Host::CursorShape::Hidden) return;  // a read-ahead, not a wait
    require(SimHost::cursorRow == Console::cursorRow && SimHost::cursorColumn == Console::cursorColumn,
            "host cursor is not on the editing position's cell while waiting");
    require(SimHost::cursorShape == (lastView.insertMode ? Host::CursorShape::Block : Host::CursorShape::Underline),
            "cursor shape does not show insert mode");
}

void checkBreak() {
    // The console cursor went to the end of the text (possibly opening, and scrolling
    // in, the row after it); "*Break*" stands from the editing position's cell.
    const int linearEnd = lastView.startColumn - 1 + static_cast<int>(lastView.line.size());
    require(Console::cursorColumn == linearEnd % SimHost::columns + 1, "break: console cursor not at the end");
    const int startRow = Console::cursorRow - linearEnd / SimHost::columns;
    require(startRow == lastView.startRow || startRow == lastView.startRow - 1, "break: start row lost");
    require(SimHost::consoleOutput == "*Break*", "break: message");
    for (std::size_t i = 0; i < 7; ++i) {
        const Cell c = cellOf(startRow, lastView.startColumn, lastView.position + i);
        if (c.row > Host::screenRows) break;
        require(cellAt(c) == "*Break*"[i], "break: message not at the editing position");
    }
}

// Known characters in the rows above the line and before its start, blanks after (the reset
// left every cell blank). The known rows of either width are made once and copied whole.
void fillScreenBefore(int startRow, int startColumn) {
    using Rows = std::array<std::array<SimHost::Cell, 80>, Console::textWindowRows>;
    static const auto knownRows = [](int columns) {
        Rows rows{};
        for (int r = 1; r <= Console::textWindowRows; ++r)
            for (int c = 1; c <= columns; ++c)
                rows[r - 1][c - 1].character = static_cast<uint8_t>(33 + (r * 7 + c) % 94);
        return rows;
    };
    static const Rows known40 = knownRows(40);
    static const Rows known80 = knownRows(80);
    const Rows& known = SimHost::columns == 40 ? known40 : known80;
    std::memcpy(SimHost::cells, known.data(), sizeof known[0] * static_cast<std::size_t>(startRow - 1));
    std::memcpy(SimHost::cells[startRow - 1], known[startRow - 1].data(),
                sizeof(SimHost::Cell) * static_cast<std::size_t>(startColumn - 1));
}

// The keys of this run and how many of them the key waits have handed out; kept across runs
// with their buffer, and cleared at the start of each.
std::vector<Key> keys;
std::size_t fed = 0;
bool slowly = false;
bool endsWithEnter = false;

void feedAtWait() {
    checkAtWait();
    if (fed < keys.size()) SimHost::keys.push_back(keys[fed++]);
}

void editLines() {
    for (;;) {
        lineBegins = true;
        Console::editLine();
        Console::lineEnd();
        if (SimHost::keys.empty() && fed == (slowly ? keys.size() : 0) && endsWithEnter) endProgram();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first three bytes choose the screen (zeros when the input is shorter), the rest are keys.
    uint8_t head[3] = {0, 0, 0};
    std::copy_n(data, std::min<std::size_t>(size, 3), head);
    const uint8_t flags = head[0];
    const int columns = (flags & 1) ? 40 : 80;
    slowly = (flags & 2) != 0;
    endsWithEnter = (flags & 4) == 0;
    const int startRow = 24 - head[1] % 24;
    const int startColumn = 1 + head[2] % (columns + 1);

    SimHost::reset(columns);
    SimHost::outputIsConsole = false;  // no key wait at the end
    startServices("KORVANEX");
    fillScreenBefore(startRow, startColumn);
    Console::cursorRow = startRow;
    Console::cursorColumn = startColumn;

    keys.clear();
    const bool broke = size > 3 && keysFrom(data + 3, size - 3, keys);
    if (endsWithEnter) keys.push_back(Key::of(13));
    fed = 0;
    if (slowly) {
        SimHost::onKeyWait = feedAtWait;
    } else {
        SimHost::keys.insert(SimHost::keys.end(), keys.begin(), keys.end());
        SimHost::onKeyWait = checkAtWait;
    }
    LineEditorProbe::afterKey = checkAfterKey;

    const int status = SimHost::runToEnd(editLines);
    if (status == RunError::breakExitStatus) {
        require(broke, "break without a break key");
        checkBreak();
    } else {
        require(status == (endsWithEnter ? 0 : RunError::inputPastEnd), "unexpected end of the run");
    }

    LineEditorProbe::afterKey = nullptr;
    SimHost::onKeyWait = nullptr;
    // What the run queued is given back within the run, so that libFuzzer does not count
    // more allocations than frees and run the input once more to look for a leak.
    SimHost::shapesAtKeyWait.clear();
    SimHost::keys.clear();
    return 0;
}
