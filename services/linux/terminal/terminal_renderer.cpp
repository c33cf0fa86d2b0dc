#include "terminal_renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "cp437.h"

namespace TerminalRenderer {
namespace {

using Host::CursorShape;

constexpr Cell blank{' ', 7, true};
constexpr uint8_t defaultAttribute = 7;
// Cells are three bytes with no padding: rows of them compare equal exactly when their bytes
// do, so whole rows are compared with memcmp, much cheaper than cell loops.
static_assert(sizeof(Cell) == 3 && std::has_unique_object_representations_v<Cell>);

// Whole rows of blanks and of cells not known, copied in one go rather than filled cell by cell.
using Row = std::array<Cell, maxColumns>;
constexpr Row rowOf(Cell cell) {
    Row cells{};
    for (auto& c : cells) c = cell;
    return cells;
}
constexpr Row blankCells = rowOf(blank);
constexpr Row unknownCells = rowOf(Cell{});

// The first `count` cells all blank: a cell is blank exactly when it equals `blank`.
bool blankRow(const std::array<Cell, maxColumns>& row, int count) {
    return std::memcmp(row.data(), blankCells.data(), static_cast<std::size_t>(count) * sizeof(Cell)) == 0;
}

// The SGR of a PC attribute: 7 is the terminal's default colours, other foregrounds and
// backgrounds map to the eight ANSI colours, intensity to the bright ones.
std::string sgrOf(uint8_t attribute) {
    // PC colour order (blue, green, cyan, red, ...) as ANSI colour numbers.
    constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int foreground = attribute & 7;
    const bool bright = (attribute & 8) != 0;
    const int background = (attribute >> 4) & 7;
    const bool blink = (attribute & 0x80) != 0;
    std::string out = "\x1b[";
    if (attribute == defaultAttribute) return out + "m";
    out += '0';
    if (foreground != 7 || bright) out.append(";").append(std::to_string((bright ? 90 : 30) + ansi[foreground]));
    if (background != 0) out.append(";").append(std::to_string(40 + ansi[background]));
    if (blink) out += ";5";
    return out + "m";
}

void setAttribute(Screen& s, std::string& out, uint8_t attribute) {
    if (s.shownAttribute == attribute) return;
    out += sgrOf(attribute);
    s.shownAttribute = attribute;
}

std::string shapeBytes(CursorStyle style, CursorShape shape) {
    if (style == CursorStyle::LinuxConsole) {
        switch (shape) {
        case CursorShape::Underline: return "\x1b[?2c";
        case CursorShape::Block: return "\x1b[?4c";  // the lower half of the cell
        default: return "\x1b[?0c";
        }
    }
    switch (shape) {
    case CursorShape::Underline: return "\x1b[3 q";  // blinking, as the PC's cursor
    case CursorShape::Block: return "\x1b[1 q";
    default: return "\x1b[0 q";
    }
}

// A cursor move being weighed: a few bytes, then the shown cells [againFrom, againTo) of the
// row written again. Several are weighed for every move, by length before any goes out: kept
// off the heap, and each candidate in its own Move rather than copied about.
struct Move {
    std::array<char, 32> bytes;  // at most two CSI sequences of 11 characters and a byte
    int size = 0;
    int againFrom = 0, againTo = 0;
    int againLength = 0;  // the bytes of their glyphs

    int length() const { return size + againLength; }
    Move& add(char c) {
        bytes[static_cast<std::size_t>(size++)] = c;
        return *this;
    }
    Move& add(std::string_view text) {
        for (const char c : text) add(c);
        return *this;
    }
    Move& addNumber(int n) {
        if (n < 0) add('-');
        auto magnitude = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
        char digits[10];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude > 0);
        while (count > 0) add(digits[--count]);
        return *this;
    }
    Move& addCsi(int n, char final) { return add("\x1b[").addNumber(n).add(final); }
    // `other` after this one (which writes no cells again).
    Move& add(const Move& other) {
        for (int i = 0; i < other.size; ++i) add(other.bytes[static_cast<std::size_t>(i)]);
        againFrom = other.againFrom;
        againTo = other.againTo;
        againLength = other.againLength;
        return *this;
    }
};

const Move& shorter(const Move& a, const Move& b) { return b.length() < a.length() ? b : a; }

void absoluteMove(int row, int column, Move& into) {
    if (row == 1 && column == 1) {
        into.add("\x1b[H");
        return;
    }
    into.add("\x1b[").addNumber(row);
    if (column != 1) into.add(';').addNumber(column);
    into.add('H');
}

// Forward along a row: CSI n C, or writing again the cells in between when that is shorter.
void forwardMove(const Screen& s, int row, int from, int to, Move& into) {
    Move csiForm;
    if (to - from == 1)
        csiForm.add("\x1b[C");
    else
        csiForm.addCsi(to - from, 'C');
    int againLength = 0;
    for (int c = from; c < to; ++c) {
        const Cell& cell = s.shown[row - 1][c - 1];
        againLength += static_cast<int>(Cp437::glyphLength(cell.character, s.utf8));
        if (!cell.known || cell.attribute != s.shownAttribute || againLength >= csiForm.length()) {
            into.add(csiForm);
            return;
        }
    }
    into.againFrom = from;
    into.againTo = to;
    into.againLength = againLength;
}

void horizontalMove(const Screen& s, int row, int from, int to, Move& into) {
    if (to == from) return;
    if (to == 1) {
        into.add('\r');
        return;
    }
    Move direct;
    if (to > from) {
        forwardMove(s, row, from, to, direct);
    } else {
        // Backspaces while they are no longer than CSI n D.
        Move back;
        back.addCsi(from - to, 'D');
        if (from - to <= back.length())
            for (int i = 0; i < from - to; ++i) direct.add('\b');
        else
            direct = back;
    }
    Move viaStart;
    viaStart.add('\r');
    forwardMove(s, row, 1, to, viaStart);
    const Move* best = &shorter(direct, viaStart);
    Move absolute;
    if (s.caps.columnAddress) {
        absolute.addCsi(to, 'G');
        best = &shorter(*best, absolute);
    }
    into.add(*best);
}

// Line feeds go down (output processing is off, so they do not return to column 1); the
// caller never crosses the bottom of the scroll region with them.
void verticalMove(int from, int to, Move& into) {
    if (to == from) return;
    if (to > from && to - from <= 3) {
        for (int i = 0; i < to - from; ++i) into.add('\n');
    } else if (to == from - 1) {
        into.add("\x1b" "M");  // reverse index: never at the top margin here
    } else {
        into.addCsi(to > from ? to - from : from - to, to > from ? 'B' : 'A');
    }
}

// Relative vertical moves stop at the scroll region's margins: moves that start or end
// below the region are absolute.
bool verticalMoveStaysInRegion(const Screen& s, int from, int to) {
    if (s.regionBottom < 0) return false;
    if (s.regionBottom == 0) return true;
    return from <= s.regionBottom && to <= s.regionBottom;
}

void moveTo(Screen& s, std::string& out, int row, int column) {
    if (s.shownRow == row && s.shownColumn == column) return;
    Move absolute;
    absoluteMove(row, column, absolute);
    Move relative;
    const Move* best = &absolute;
    if (s.shownRow > 0 && s.shownColumn > 0 && verticalMoveStaysInRegion(s, s.shownRow, row)) {
        if (row == s.shownRow + 1 && column == 1) {
            relative.add("\r\n");
        } else {
            verticalMove(s.shownRow, row, relative);
            horizontalMove(s, row, s.shownColumn, column, relative);
        }
        best = &shorter(absolute, relative);
    } else if (s.shownRow == row && s.shownColumn > 0) {
        horizontalMove(s, row, s.shownColumn, column, relative);
        best = &shorter(absolute, relative);
    }
    out.append(best->bytes.data(), static_cast<std::size_t>(best->size));
    for (int c = best->againFrom; c < best->againTo; ++c) Cp437::appendGlyph(out, s.shown[row - 1][c - 1].character, s.utf8);
    s.shownRow = row;
    s.shownColumn = column;
}

bool isBlank(const Cell& cell) { return cell.known && cell.character == ' ' && cell.attribute == defaultAttribute; }

bool notShown(const Screen& s) { return s.noteState == 1; }

// The bottom terminal row and the cells right of the view, outside the PC cells: the note.
void drawNote(Screen& s, std::string& out) {
    const std::string text = sizeNote(s.terminalColumns);
    moveTo(s, out, s.terminalRows, 1);
    out += "\x1b[7m";
    out += text;
    out += "\x1b[m";
    s.shownAttribute = defaultAttribute;
    s.shownColumn = static_cast<int>(text.size()) >= s.terminalColumns ? 0 : static_cast<int>(text.size()) + 1;
    if (s.terminalRows <= maxRows) s.shown[s.terminalRows - 1] = unknownCells;
}

void eraseEverything(Screen& s, std::string& out) {
    setAttribute(s, out, defaultAttribute);
    if (s.caps.eraseScreen) {
        out += "\x1b[2J";
        s.shown.fill(blankCells);
        s.rightOfGridBlank = true;
    } else {
        // Blanks written row by row (or erased to the end of each row) over the whole terminal.
        for (int r = 1; r <= std::min(s.terminalRows, maxRows); ++r) {
            moveTo(s, out, r, 1);
            if (s.caps.eraseLine) {
                out += "\x1b[K";
                s.shown[r - 1] = blankCells;
            } else {
                s.shown[r - 1] = unknownCells;
            }
        }
        s.rightOfGridBlank = s.caps.eraseLine;
    }
}

// Row 25 holds something other than blanks and cells never set (the key line).
bool keyRowUsed(const Screen& s) {
    const auto& row = s.model[maxRows - 1];
    return !blankRow(row, s.width) && std::any_of(row.begin(), row.begin() + s.width, [](const Cell& c) {
        return c.known && !isBlank(c);
    });
}

// Where the view stands: the cursor always inside it; where it has to move, as little as
// possible; on a terminal too short for row 25, row 25 shown when it holds something (the key
// line) and the cursor allows; on one too narrow, the end of the row above when the cursor
// stands at the start of its row (a question that filled its row, the answer on the next).
void placeView(Screen& s) {
    const bool fits = s.terminalRows >= maxRows && s.terminalColumns >= s.width;
    if (!fits && s.noteState == 0) s.noteState = 1;
    if (fits && s.noteState == 1) {  // grown before a key: the note goes, to come again if needed
        s.noteState = 0;
        s.repaintPending = true;
    }
    const int rows = viewRows(s);
    const int columns = viewColumns(s);
    int top = 0, left = 0;
    const int cursorRow = std::clamp(s.cursorRow, 1, maxRows);
    const int cursorColumn = std::clamp(s.cursorColumn, 1, s.width);
    if (rows < maxRows) {
        const int lowest = std::max(0, cursorRow - rows), highest = std::min(cursorRow - 1, maxRows - rows);
        top = std::clamp(s.viewTop, lowest, highest);
        const int keyRowTop = maxRows - rows;  // the view that ends with row 25
        if (top != keyRowTop && keyRowTop >= lowest && keyRowTop <= highest && keyRowUsed(s)) top = keyRowTop;
    }
    if (columns < s.width) {
        const int lowest = std::max(0, cursorColumn - columns), highest = std::min(cursorColumn - 1, s.width - columns);
        left = lowest;  // as much as fits of the text left of the cursor
        const auto& row = s.model[cursorRow - 1];
        const bool startOfText = blankRow(row, cursorColumn - 1);
        if (startOfText && cursorRow > 1) {
            const auto& above = s.model[cursorRow - 2];
            int last = s.width;
            while (last > 0 && (!above[last - 1].known || isBlank(above[last - 1]))) --last;
            if (last > left + columns && last - columns <= highest) left = std::max(lowest, last - columns);
        }
    }
    if (top == s.viewTop && left == s.viewLeft) return;
    // A view that moves down a few rows is a scroll of the terminal's rows; anything else is
    // drawn again whole.
    const bool scrollable = s.caps.scrollRegion || rows == s.terminalRows;
    if (left == s.viewLeft && top > s.viewTop && top - s.viewTop < rows && scrollable && !s.repaintPending &&
        s.scrollsPending.empty()) {
        s.viewShiftPending += top - s.viewTop;
        s.viewTop = top;
        return;
    }
    s.viewTop = top;
    s.viewLeft = left;
    s.repaintPending = true;
    s.scrollsPending.clear();
}

void repaint(Screen& s, std::string& out) {
    eraseEverything(s, out);
    if (notShown(s)) drawNote(s, out);
}

// Draws the changed cells of one terminal row from a model row (shown through the view).
void drawRow(Screen& s, std::string& out, int row, const std::array<Cell, maxColumns>& want);

// A line feed at the bottom of rows 1 to `bottom` scrolls them. Before each feed, the row that
// will stand above is drawn on the bottom row, where the cursor is anyway.
// Scrolls rows 1 to `bottom` from now on (0: the whole terminal). False where the terminal has
// no scroll region to set; without one the region is always the whole terminal.
bool setScrollRegion(Screen& s, std::string& out, int bottom) {
    if (s.regionBottom == bottom) return true;
    if (!s.caps.scrollRegion) {
        if (bottom != 0) return false;
        s.regionBottom = 0;
        return true;
    }
    setAttribute(s, out, defaultAttribute);
    if (bottom == 0)
        out += "\x1b[r";
    else
        out.append("\x1b[1;").append(std::to_string(bottom)).append("r");
    s.regionBottom = bottom;
    s.shownRow = 1;  // setting the region homes the cursor
    s.shownColumn = 1;
    return true;
}

void scroll(Screen& s, std::string& out, const ScrollStep& step, bool drawBefore) {
    const int bottom = std::min(step.bottomRow - s.viewTop, viewRows(s));
    if (bottom < 2) return;  // nothing to move on the terminal; the cells are drawn
    const bool rowsComeInBlank = bottom == step.bottomRow - s.viewTop;
    const int count = std::min(step.count, bottom);
    const int wantedRegion = bottom == s.terminalRows ? 0 : bottom;
    if (!setScrollRegion(s, out, wantedRegion)) return;  // the rows are drawn again instead
    for (int i = 0; i < count; ++i) {
        const int landsOn = bottom - (count - i);  // where the bottom row is after the feeds
        if (drawBefore && landsOn >= 1 && landsOn + s.viewTop <= maxRows) {
            if (s.shownRow != bottom || s.shownColumn <= 0) moveTo(s, out, bottom, s.shownColumn > 0 ? s.shownColumn : 1);
            drawRow(s, out, bottom, s.model[landsOn - 1 + s.viewTop]);
        }
        if (s.shownRow != bottom || s.shownColumn <= 0) moveTo(s, out, bottom, s.shownColumn > 0 ? s.shownColumn : 1);
        setAttribute(s, out, defaultAttribute);  // the row that comes in is in default colours
        out += '\n';
        for (int r = 0; r + 1 < bottom; ++r) s.shown[r] = s.shown[r + 1];
        if (rowsComeInBlank)
            s.shown[bottom - 1] = blankCells;
        else
            s.shown[bottom - 1] = unknownCells;
    }
}

// The view moved down `count` rows: the terminal's view rows scroll up by as many, and the blank
// rows that come in at the bottom are drawn from the model.
void shiftView(Screen& s, std::string& out, int count) {
    const int bottom = viewRows(s);
    const int wantedRegion = bottom == s.terminalRows ? 0 : bottom;
    setScrollRegion(s, out, wantedRegion);
    if (s.shownRow != bottom || s.shownColumn <= 0) moveTo(s, out, bottom, s.shownColumn > 0 ? s.shownColumn : 1);
    setAttribute(s, out, defaultAttribute);
    out.append(static_cast<std::size_t>(count), '\n');
    for (int r = 0; r < bottom; ++r) {
        if (r + count < bottom)
            s.shown[r] = s.shown[r + count];
        else
            s.shown[r] = blankCells;  // the terminal brings in blank rows
    }
}

// Erasing to the end of the line is right when the rest of the wanted row is blank (from
// column `blankFrom` on) and the terminal holds nothing right of the view either; worth it when
// at least three shown cells would otherwise be written.
bool eraseRestOfRow(Screen& s, std::string& out, int row, int column, int blankFrom) {
    if (!s.caps.eraseLine || column < blankFrom) return false;
    const auto& shown = s.shown[row - 1];
    const int columns = viewColumns(s);
    int toClear = 0;
    for (int c = column; c <= columns; ++c)
        if (!isBlank(shown[c - 1])) ++toClear;
    const int gridEnd = std::min(maxColumns, s.terminalColumns);
    for (int c = columns + 1; c <= gridEnd; ++c)
        if (!isBlank(shown[c - 1])) return false;
    if (s.terminalColumns > maxColumns && !s.rightOfGridBlank) return false;
    if (toClear < 3) return false;
    setAttribute(s, out, defaultAttribute);
    moveTo(s, out, row, column);
    out += "\x1b[K";
    for (int c = column; c <= gridEnd; ++c) s.shown[row - 1][c - 1] = blank;
    return true;
}

constexpr int longestShift = 16;

// A known cell as one number, equal exactly when the cells are.
uint32_t keyOf(const Cell& cell) { return cell.character | uint32_t{cell.attribute} << 8; }

// At most how many of the known wanted cells `want[0..count)` any shift of `have[0..count)` can
// match: a cell matches only one of the same character, among the shown ones and the blanks
// that come in.
int matchBound(const Cell* want, const Cell* have, int count, int blanksIn) {
    std::array<uint8_t, 256> left{};  // at most 80 + 16
    for (int c = 0; c < count; ++c) ++left[have[c].character];
    left[' '] = static_cast<uint8_t>(left[' '] + blanksIn);
    int bound = 0;
    for (int c = 0; c < count; ++c) {
        if (!want[c].known || left[want[c].character] == 0) continue;
        --left[want[c].character];
        ++bound;
    }
    return bound;
}

// When the wanted row is the shown one shifted right or left from its first change to the
// terminal's right edge, inserting or deleting characters there moves the rest at once.
void shiftRow(Screen& s, std::string& out, int row, const std::array<Cell, maxColumns>& want) {
    const int columns = viewColumns(s);
    // The shift moves every cell up to the terminal's edge: only where the view reaches it.
    if (columns != s.terminalColumns || columns > maxColumns) return;
    // Some terminals ignore the insert and the delete on a row below the scroll region.
    if (s.regionBottom > 0 && row > s.regionBottom) return;
    auto& have = s.shown[row - 1];
    const Cell* wanted = want.data() + s.viewLeft;  // terminal column c shows wanted[c - 1]
    int first = 1;
    while (first <= columns && (!wanted[first - 1].known || wanted[first - 1] == have[first - 1])) ++first;
    if (first > columns) return;
    const int span = columns - first + 1;
    // A blank rest of the row is an erase.
    if (s.caps.eraseLine && std::memcmp(wanted + first - 1, blankCells.data(), static_cast<std::size_t>(span) * sizeof(Cell)) == 0)
        return;
    // The known wanted cells of the span (their keys and places in it), and the shown ones as
    // keys with blanks on either side: the source of span place j under a shift by n is
    // shownKeys[longestShift + j - n], with no bounds to test. Shifting cells whose contents are
    // not known gains nothing.
    std::array<uint32_t, maxColumns> wantKeys;
    std::array<int, maxColumns> places;
    std::array<uint32_t, maxColumns + 2 * longestShift> shownKeys;
    shownKeys.fill(keyOf(blank));
    int known = 0, before = 0;
    for (int j = 0; j < span; ++j) {
        const Cell& h = have[first - 1 + j];
        if (!h.known) return;
        shownKeys[longestShift + j] = keyOf(h);
        const Cell& w = wanted[first - 1 + j];
        if (!w.known) continue;
        wantKeys[known] = keyOf(w);
        places[known++] = longestShift + j;
        if (w != h) ++before;
    }
    if (before < 6) return;
    // A shift costs three bytes or more, so it must match at least four cells more than now.
    const int longest = std::min(longestShift, span - 1);
    if (matchBound(wanted + first - 1, have.data() + first - 1, span, longest) < known - before + 4) return;
    int bestCost = before, bestShift = 0;
    for (int n = -longest; n <= longest; ++n) {
        if (n == 0) continue;
        if (n > 0 && !s.caps.insertCharacter) continue;
        if (n < 0 && !s.caps.deleteCharacter) continue;
        // The mismatches of the row shifted by n, counted without making it.
        int cost = std::abs(n) == 1 ? 3 : 4;
        for (int i = 0; i < known; ++i)
            if (wantKeys[i] != shownKeys[places[i] - n] && ++cost >= bestCost)
                break;  // no better than the best so far: it cannot be taken
        if (cost < bestCost) {
            bestCost = cost;
            bestShift = n;
        }
    }
    if (bestShift == 0) return;
    moveTo(s, out, row, first);
    setAttribute(s, out, defaultAttribute);  // the cells that come in are blanks in default colours
    out += "\x1b[";
    if (std::abs(bestShift) != 1) out += std::to_string(std::abs(bestShift));
    out += bestShift > 0 ? '@' : 'P';
    std::array<Cell, maxColumns> trial = have;
    for (int c = first; c <= columns; ++c) {
        const int from = c - bestShift;
        trial[c - 1] = from >= first && from <= columns ? have[from - 1] : blank;
    }
    have = trial;
}

// A row the terminal already shows as wanted needs nothing: every cell equal means no shift
// (there is no first change) and no cell to draw.
bool rowShown(const Screen& s, int row, const std::array<Cell, maxColumns>& want) {
    return std::memcmp(want.data() + s.viewLeft, s.shown[row - 1].data(),
                       static_cast<std::size_t>(viewColumns(s)) * sizeof(Cell)) == 0;
}

void drawRow(Screen& s, std::string& out, int row, const std::array<Cell, maxColumns>& want) {
    const int columns = viewColumns(s);
    if (rowShown(s, row, want)) return;
    shiftRow(s, out, row, want);
    const Cell* wanted = want.data() + s.viewLeft;  // terminal column c shows wanted[c - 1]
    Cell* shown = s.shown[row - 1].data();
    int blankFrom = columns + 1;  // the wanted cells from here on are blanks
    while (blankFrom > 1 && isBlank(wanted[blankFrom - 2])) --blankFrom;
    for (int c = 1; c <= columns; ++c) {
        const Cell& cell = wanted[c - 1];
        Cell& have = shown[c - 1];
        if (!cell.known || cell == have) {
            // The rest of a run of cells shown as wanted, passed over eight at a time.
            while (c + 8 <= columns && std::memcmp(wanted + c, shown + c, 8 * sizeof(Cell)) == 0) c += 8;
            continue;
        }
        if (eraseRestOfRow(s, out, row, c, blankFrom)) break;
        moveTo(s, out, row, c);
        setAttribute(s, out, cell.attribute);
        Cp437::appendGlyph(out, cell.character, s.utf8);
        have = cell;
        // After the last column the terminal waits to wrap; the next move is absolute.
        s.shownColumn = c == s.terminalColumns ? 0 : c + 1;
    }
}

uint32_t rowBit(int modelRow) { return uint32_t{1} << (modelRow - 1); }

// Only the rows of rowsChanged: the others show as wanted since the last render.
void drawChanges(Screen& s, std::string& out) {
    const int rows = viewRows(s);
    for (int r = 1; r <= rows; ++r)
        if (s.rowsChanged & rowBit(r + s.viewTop)) drawRow(s, out, r, s.model[r - 1 + s.viewTop]);
}

// Model rows written or moved: drawn at the next render, their blankness found out again.
void modelRowsChanged(Screen& s, uint32_t rows) {
    s.rowsChanged |= rows;
    s.blankRowsKnown &= ~rows;
}

// Whether model row `row` is all blanks up to the width; read only when it changed since asked.
bool modelRowBlank(Screen& s, int row) {
    const uint32_t bit = rowBit(row);
    if (!(s.blankRowsKnown & bit)) {
        if (blankRow(s.model[row - 1], s.width))
            s.blankRows |= bit;
        else
            s.blankRows &= ~bit;
        s.blankRowsKnown |= bit;
    }
    return (s.blankRows & bit) != 0;
}

void drawCursor(Screen& s, std::string& out, bool waiting) {
    if (s.shape == CursorShape::Hidden) {
        if (waiting && s.caps.hideCursor && s.shownVisible != 0) {
            out += "\x1b[?25l";
            s.shownVisible = 0;
        }
        return;
    }
    if (s.shownShape != static_cast<int>(s.shape)) {
        if (s.caps.cursorShape) out += shapeBytes(s.cursorStyle, s.shape);
        s.shownShape = static_cast<int>(s.shape);
    }
    const int row = std::clamp(s.cursorRow - s.viewTop, 1, std::max(1, viewRows(s)));
    const int column = std::clamp(std::min(s.cursorColumn, s.width) - s.viewLeft, 1, std::max(1, viewColumns(s)));
    moveTo(s, out, row, column);
    if (s.shownVisible != 1 && s.caps.hideCursor) out += "\x1b[?25h";
    s.shownVisible = 1;
}

void lineFeed(Screen& s) {
    if (s.cursorRow < maxRows)
        ++s.cursorRow;
    else
        scrollUp(s, maxRows, defaultAttribute);
}

// Rows 1 to 24 of the model blank, and the terminal showing something else: a clear.
bool clearedSinceShown(Screen& s) {
    if (s.repaintPending) return false;
    for (int r = 1; r < maxRows; ++r)
        if (!modelRowBlank(s, r)) return false;
    const int rows = viewRows(s);
    const int columns = viewColumns(s);
    for (int r = 1; r <= std::min(rows, maxRows - 1 - s.viewTop); ++r)
        if (!blankRow(s.shown[r - 1], columns)) return true;
    return false;
}

}  // namespace

Screen makeScreen(int terminalRows, int terminalColumns, bool utf8, CursorStyle style) {
    Screen s;
    s.utf8 = utf8;
    s.cursorStyle = style;
    s.terminalRows = std::max(1, terminalRows);
    s.terminalColumns = std::max(1, terminalColumns);
    s.width = terminalColumns >= 80 ? 80 : 40;
    return s;
}

void setTextMode(Screen& s, int columns) {
    s.width = columns == 40 ? 40 : 80;
    s.model.fill(blankCells);
    modelRowsChanged(s, allRows);
    s.cursorRow = 1;
    s.cursorColumn = 1;
    s.repaintPending = true;
    s.scrollsPending.clear();
}

void writeCells(Screen& s, int row, int column, const uint8_t* chars, int count, uint8_t attribute) {
    if (row < 1 || row > maxRows || column < 1 || column > s.width) return;
    const int n = std::min(count, s.width - column + 1);
    if (n > 0) modelRowsChanged(s, rowBit(row));
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = chars[i] == 0 ? uint8_t{' '} : chars[i];  // both show as a blank
        s.model[row - 1][column - 1 + i] = Cell{ch, attribute, true};
    }
}


void scrollUp(Screen& s, int bottomRow, uint8_t attribute) {
    const int bottom = std::clamp(bottomRow, 1, maxRows);
    for (int r = 0; r + 1 < bottom; ++r) s.model[r] = s.model[r + 1];
    // Field by field: a whole-cell store is a call of its own in sanitizer builds.
    for (Cell& cell : s.model[bottom - 1]) {
        cell.character = ' ';
        cell.attribute = attribute;
        cell.known = true;
    }
    modelRowsChanged(s, allRows >> (maxRows - bottom));
    if (s.repaintPending) return;  // the repaint draws the moved rows anyway
    if (!s.scrollsPending.empty() && s.scrollsPending.back().bottomRow == bottom)
        ++s.scrollsPending.back().count;
    else
        s.scrollsPending.push_back({bottom, 1});
}

void setCursorPosition(Screen& s, int row, int column) {
    s.cursorRow = std::clamp(row, 1, maxRows);
    s.cursorColumn = std::clamp(column, 1, s.width + 1);
}

void setCursorShape(Screen& s, Host::CursorShape shape) { s.shape = shape; }

void bell(Screen& s) { ++s.bellsPending; }

void writeTeletype(Screen& s, const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 13) {
            s.cursorColumn = 1;
        } else if (b == 10) {
            lineFeed(s);
        } else if (b == 7) {
            bell(s);
        } else if (b == 8) {
            if (s.cursorColumn > 1) --s.cursorColumn;
        } else {
            if (s.cursorColumn > s.width) {
                s.cursorColumn = 1;
                lineFeed(s);
            }
            writeCells(s, s.cursorRow, s.cursorColumn, &b, 1, defaultAttribute);
            ++s.cursorColumn;
        }
    }
}

void resize(Screen& s, int terminalRows, int terminalColumns) {
    s.terminalRows = std::max(1, terminalRows);
    s.terminalColumns = std::max(1, terminalColumns);
    s.repaintPending = true;
    s.scrollsPending.clear();
    s.shownRow = 0;  // the terminal may have moved the cursor
    s.shownColumn = 0;
    s.regionBottom = -1;  // and reset its scroll region
}

void forgetShown(Screen& s) {
    s.repaintPending = true;
    s.scrollsPending.clear();
    s.shownRow = 0;
    s.shownColumn = 0;
    s.shownVisible = -1;
    s.shownShape = -1;
    s.shownAttribute = -1;
    s.regionBottom = -1;
    s.started = false;  // back on the alternate screen after a stop
}

void keyTaken(Screen& s) {
    if (s.noteState != 1) return;
    s.noteState = 2;
    s.repaintPending = true;  // the bottom row shows PC cells again
    s.scrollsPending.clear();
}

int viewRows(const Screen& s) { return std::min(maxRows, s.terminalRows - (s.noteState == 1 ? 1 : 0)); }
int viewColumns(const Screen& s) { return std::min(s.width, s.terminalColumns); }

std::string sizeNote(int terminalColumns) {
    constexpr std::string_view full = "Part of the screen is hidden: 80x25 or larger shows all of it";
    constexpr std::string_view shorter = "80x25 shows all";
    const std::string_view text = static_cast<int>(full.size()) <= terminalColumns ? full : shorter;
    return std::string(text.substr(0, static_cast<std::size_t>(std::max(0, terminalColumns))));
}

namespace {

std::string renderFrame(Screen& s, bool waiting) {
    std::string out;
    if (!s.started) {
        out += s.caps.enterAlternate;
        s.started = true;
    }
    placeView(s);
    if (clearedSinceShown(s)) {
        s.repaintPending = true;
        s.scrollsPending.clear();
    }
    // The terminal's rows erased, moved or showing other PC rows: every one is compared.
    if (s.repaintPending || s.viewShiftPending > 0 || !s.scrollsPending.empty()) s.rowsChanged = allRows;
    if (s.repaintPending) {
        if (s.regionBottom < 0 && s.caps.scrollRegion) {  // after a resize or a stop
            out += "\x1b[r";
            s.regionBottom = 0;
            s.shownRow = 1;
            s.shownColumn = 1;
        }
        repaint(s, out);
    }
    if (s.viewShiftPending > 0 && !s.repaintPending) shiftView(s, out, s.viewShiftPending);
    s.viewShiftPending = 0;
    const bool drawBefore = s.scrollsPending.size() == 1;
    for (const ScrollStep& step : s.scrollsPending) scroll(s, out, step, drawBefore);
    s.repaintPending = false;
    s.scrollsPending.clear();
    drawChanges(s, out);
    s.rowsChanged = 0;
    drawCursor(s, out, waiting);
    out.append(static_cast<std::size_t>(s.bellsPending), '\a');
    s.bellsPending = 0;
    return out;
}

}  // namespace

std::string render(Screen& s) { return renderFrame(s, false); }
std::string waitBytes(Screen& s) { return renderFrame(s, true); }

std::string restoreBytes(CursorStyle style) {
    // Resetting the scroll region homes the cursor: save and restore it around the reset.
    std::string out = "\x1b[m\x1b" "7\x1b[r\x1b" "8";
    out += shapeBytes(style, CursorShape::HostDefault);
    return out + "\x1b[?25h";
}

std::string restoreBytes(const Screen& s) {
    std::string out = "\x1b[m";
    if (s.caps.scrollRegion) out += "\x1b" "7\x1b[r\x1b" "8";
    if (s.caps.cursorShape) out += shapeBytes(s.cursorStyle, CursorShape::HostDefault);
    if (s.caps.hideCursor) out += "\x1b[?25h";
    if (!s.caps.leaveAlternate.empty())
        out += s.caps.leaveAlternate;  // the shell's screen and cursor come back
    else if (s.shownColumn != 1)
        out += "\r\n";
    return out;
}

}  // namespace TerminalRenderer
