#include "terminal_renderer.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "cp437.h"
#include "terminal_view.h"

namespace TerminalRenderer {

using Host::CursorShape;

namespace {

constexpr Cell blank{' ', 7, true};
constexpr uint8_t defaultAttribute = 7;
// Cells are three bytes with no padding: rows of them compare equal exactly when their bytes
// do, so whole rows are compared with memcmp, much cheaper than cell loops.
static_assert(sizeof(Cell) == 3 && std::has_unique_object_representations_v<Cell>);

// Whole rows of blanks and of cells not known, copied in one go rather than filled cell by cell.
constexpr Row rowOf(Cell cell) {
    Row cells{};
    for (auto& c : cells) c = cell;
    return cells;
}
constexpr Row blankCells = rowOf(blank);
constexpr Row unknownCells = rowOf(Cell{});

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
    if (s.shown.attribute == attribute) return;
    out += sgrOf(attribute);
    s.shown.attribute = attribute;
}

const std::string& shapeBytes(const Capabilities& caps, CursorShape shape) {
    switch (shape) {
    case CursorShape::Underline: return caps.underlineCursor;
    case CursorShape::Block: return caps.blockCursor;
    default: return caps.normalShape;
    }
}

// ---- Cursor moves ----

int digits(int n) { return n < 10 ? 1 : 1 + digits(n / 10); }

void appendNumber(std::string& out, int n) {
    char text[12];
    out.append(text, std::to_chars(text, text + sizeof text, n).ptr);
}

// CSI n and a final byte, with n left out where it is 1, the value terminals take it for.
int csiLength(int n) { return n == 1 ? 3 : 3 + digits(n); }

void appendCsi(std::string& out, int n, char final) {
    out += "\x1b[";
    if (n != 1) appendNumber(out, n);
    out += final;
}

// Along terminal row `row` from column `from` to `to`: the shortest of a direct move (forward by
// writing the shown cells in between again or by CSI n C, back by backspaces or CSI n D), a
// return and a move forward from column 1, and a column address; a tie goes to the earlier.
void appendAlong(const Screen& s, std::string& out, int row, int from, int to) {
    if (to == from) return;
    if (to == 1) {
        out += '\r';
        return;
    }
    const Row& cells = s.shown.cells[row - 1];
    // The bytes of the cells [start, to) where all are known in the current colours and they are
    // shorter than CSI n C; 0 otherwise.
    const auto rewritten = [&](int start) {
        int length = 0;
        for (int c = start; c < to && length < csiLength(to - start); ++c) {
            if (!cells[c - 1].known || cells[c - 1].attribute != s.shown.attribute) return 0;
            length += static_cast<int>(Cp437::glyphLength(cells[c - 1].character, s.utf8));
        }
        return length < csiLength(to - start) ? length : 0;
    };
    const auto appendForward = [&](int start, int again) {
        if (again == 0) return appendCsi(out, to - start, 'C');
        for (int c = start; c < to; ++c) Cp437::appendGlyph(out, cells[c - 1].character, s.utf8);
    };
    const int back = from - to;
    const int again = to > from ? rewritten(from) : 0, againFromStart = rewritten(1);
    const int direct = to < from ? std::min(back, csiLength(back)) : again > 0 ? again : csiLength(to - from);
    const int viaReturn = 1 + (againFromStart > 0 ? againFromStart : csiLength(to - 1));
    const int column = s.caps.columnAddress ? csiLength(to) : INT_MAX;
    if (direct <= viaReturn && direct <= column) {
        if (to > from) appendForward(from, again);
        else if (back <= csiLength(back)) out.append(static_cast<std::size_t>(back), '\b');
        else appendCsi(out, back, 'D');
    } else if (viaReturn <= column) {
        out += '\r';
        appendForward(1, againFromStart);
    } else {
        appendCsi(out, to, 'G');
    }
}

// Line feeds go down (output processing is off, so they do not return to column 1); the
// caller never crosses the bottom of the scroll region with them.
void appendVertical(std::string& out, int from, int to) {
    if (to > from && to - from <= 3) out.append(static_cast<std::size_t>(to - from), '\n');
    else if (to == from - 1)
        out +=
            "\x1b"
            "M";  // reverse index: never at the top margin here
    else if (to != from) appendCsi(out, std::abs(to - from), to > from ? 'B' : 'A');
}

}  // namespace

// The cursor to a terminal cell: a relative move where the cursor is known and that is
// shorter, otherwise the absolute one. Relative vertical moves stop at the scroll region's
// margins, so a move that starts or ends below the region is absolute.
void moveTo(Screen& s, std::string& out, int row, int column) {
    const std::optional<Position> from = s.shown.cursor;
    s.shown.cursor = Position{row, column};
    if (from == s.shown.cursor) return;
    // CSI row;column H, each left out where it is 1.
    const int absolute = 3 + (row == 1 && column == 1 ? 0 : digits(row)) + (column == 1 ? 0 : 1 + digits(column));
    const std::optional<int>& bottom = s.shown.regionBottom;
    if (from && (from->row == row || (bottom && (*bottom == wholeTerminal || std::max(from->row, row) <= *bottom)))) {
        const std::size_t start = out.size();
        const bool returnFirst = column == 1 && from->column != 1;  // "\r\n", as a line end reads
        if (returnFirst) out += '\r';
        appendVertical(out, from->row, row);
        if (!returnFirst) appendAlong(s, out, row, from->column, column);
        if (static_cast<int>(out.size() - start) < absolute) return;
        out.resize(start);
    }
    out += "\x1b[";
    if (row != 1 || column != 1) appendNumber(out, row);
    if (column != 1) {
        out += ';';
        appendNumber(out, column);
    }
    out += 'H';
}

bool allBlank(const Row& row, int count) {
    return std::memcmp(row.data(), blankCells.data(), static_cast<std::size_t>(count) * sizeof(Cell)) == 0;
}

// Field by field: the cell's operator== is a call of its own in sanitizer builds.
bool isBlank(const Cell& cell) { return cell.known && cell.character == ' ' && cell.attribute == defaultAttribute; }

namespace {

// ---- Whole-terminal steps: the erase, the scroll region, scrolls ----

void eraseEverything(Screen& s, std::string& out) {
    setAttribute(s, out, defaultAttribute);
    if (s.caps.eraseScreen) {
        out += "\x1b[2J";
        s.shown.cells.fill(blankCells);
        s.shown.rightOfGridBlank = true;
        return;
    }
    // Blanks written row by row (or erased to the end of each row) over the whole terminal.
    for (int r = 1; r <= std::min(s.terminalRows, maxRows); ++r) {
        moveTo(s, out, r, 1);
        if (s.caps.eraseLine) out += "\x1b[K";
        s.shown.cells[r - 1] = s.caps.eraseLine ? blankCells : unknownCells;
    }
    s.shown.rightOfGridBlank = s.caps.eraseLine;
}

void repaint(Screen& s, std::string& out) {
    eraseEverything(s, out);
    if (s.shown.note == SizeNote::Shown) drawNote(s, out);
}

// Rows 1 to `bottom` scroll from now on (wholeTerminal: all of them). False where the terminal
// has no scroll region to set; without one the region is always the whole terminal.
bool setScrollRegion(Screen& s, std::string& out, int bottom) {
    if (s.shown.regionBottom == bottom) return true;
    if (!s.caps.scrollRegion) return bottom == wholeTerminal;
    setAttribute(s, out, defaultAttribute);
    if (bottom == wholeTerminal) {
        out += "\x1b[r";
    } else {
        out += "\x1b[1;" + std::to_string(bottom) + 'r';
    }
    s.shown.regionBottom = bottom;
    s.shown.cursor = Position{1, 1};  // setting the region homes the cursor
    return true;
}

// The cursor onto terminal row `row`, in the column where it stands if that is known.
void moveToRow(Screen& s, std::string& out, int row) {
    if (!s.shown.cursor || s.shown.cursor->row != row) moveTo(s, out, row, s.shown.cursor ? s.shown.cursor->column : 1);
}

// Line feeds at the bottom row of a region scroll rows 1 to `bottom` of the terminal up.
void feedLines(Screen& s, std::string& out, int bottom, int count) {
    moveToRow(s, out, bottom);
    setAttribute(s, out, defaultAttribute);  // the rows that come in are in default colours
    out.append(static_cast<std::size_t>(count), '\n');
}

void drawRow(Screen& s, std::string& out, int row, const Row& want);

// A scroll of the model's rows 1 to step.bottomRow, as line feeds at the bottom of the rows of
// the view that show them. With drawBefore, the row that will stand above each feed is drawn
// on the bottom row first, where the cursor is anyway.
void scroll(Screen& s, std::string& out, const ScrollStep& step, bool drawBefore) {
    const int bottom = std::min(step.bottomRow - s.shown.viewTop, viewRows(s));
    if (bottom < 2) return;  // nothing to move on the terminal; the cells are drawn
    const bool rowsComeInBlank = bottom == step.bottomRow - s.shown.viewTop;
    const int count = std::min(step.count, bottom);
    if (!setScrollRegion(s, out, bottom == s.terminalRows ? wholeTerminal : bottom)) return;  // drawn again instead
    for (int i = 0; i < count; ++i) {
        const int landsOn = bottom - (count - i);  // where the bottom row is after the feeds
        if (drawBefore && landsOn >= 1 && landsOn + s.shown.viewTop <= maxRows) {
            moveToRow(s, out, bottom);
            drawRow(s, out, bottom, s.model.cells[landsOn - 1 + s.shown.viewTop]);
        }
        feedLines(s, out, bottom, 1);
        for (int r = 0; r + 1 < bottom; ++r) s.shown.cells[r] = s.shown.cells[r + 1];
        s.shown.cells[bottom - 1] = rowsComeInBlank ? blankCells : unknownCells;
    }
}

// The view moved down `count` rows: the terminal's view rows scroll up by as many, and the
// blank rows that come in at the bottom are drawn from the model.
void shiftView(Screen& s, std::string& out, int count) {
    const int bottom = viewRows(s);
    setScrollRegion(s, out, bottom == s.terminalRows ? wholeTerminal : bottom);
    feedLines(s, out, bottom, count);
    for (int r = 0; r < bottom; ++r) s.shown.cells[r] = r + count < bottom ? s.shown.cells[r + count] : blankCells;
}

// ---- Rows ----

// Erasing to the end of the line is right when the rest of the wanted row is blank (from
// column `blankFrom` on) and the terminal holds nothing right of the view either; worth it when
// at least three shown cells would otherwise be written.
bool eraseRestOfRow(Screen& s, std::string& out, int row, int column, int blankFrom) {
    if (!s.caps.eraseLine || column < blankFrom) return false;
    Row& shown = s.shown.cells[row - 1];
    const int columns = viewColumns(s);
    int toClear = 0;
    for (int c = column; c <= columns; ++c)
        if (!isBlank(shown[c - 1])) ++toClear;
    const int gridEnd = std::min(maxColumns, s.terminalColumns);
    for (int c = columns + 1; c <= gridEnd; ++c)
        if (!isBlank(shown[c - 1])) return false;
    if (s.terminalColumns > maxColumns && !s.shown.rightOfGridBlank) return false;
    if (toClear < 3) return false;
    setAttribute(s, out, defaultAttribute);
    moveTo(s, out, row, column);
    out += "\x1b[K";
    std::fill(shown.begin() + column - 1, shown.begin() + gridEnd, blank);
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
void shiftRow(Screen& s, std::string& out, int row, const Row& want) {
    const int columns = viewColumns(s);
    // The shift moves every cell up to the terminal's edge: only where the view reaches it.
    if (columns != s.terminalColumns || columns > maxColumns) return;
    // Some terminals ignore the insert and the delete on a row below the scroll region.
    const int regionBottom = s.shown.regionBottom.value_or(wholeTerminal);
    if (regionBottom != wholeTerminal && row > regionBottom) return;
    Row& have = s.shown.cells[row - 1];
    const Cell* wanted = want.data() + s.shown.viewLeft;  // terminal column c shows wanted[c - 1]
    int first = 1;
    while (first <= columns && (!wanted[first - 1].known || wanted[first - 1] == have[first - 1])) ++first;
    if (first > columns) return;
    const int span = columns - first + 1;
    // A blank rest of the row is an erase.
    if (s.caps.eraseLine &&
        std::memcmp(wanted + first - 1, blankCells.data(), static_cast<std::size_t>(span) * sizeof(Cell)) == 0)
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
    appendCsi(out, std::abs(bestShift), bestShift > 0 ? '@' : 'P');
    const Row unshifted = have;
    for (int c = first; c <= columns; ++c) {
        const int from = c - bestShift;
        have[c - 1] = from >= first && from <= columns ? unshifted[from - 1] : blank;
    }
}

// Draws the changed cells of one terminal row from a model row (shown through the view).
void drawRow(Screen& s, std::string& out, int row, const Row& want) {
    const int columns = viewColumns(s);
    const Cell* wanted = want.data() + s.shown.viewLeft;  // terminal column c shows wanted[c - 1]
    Cell* shown = s.shown.cells[row - 1].data();
    // A row the terminal already shows as wanted needs nothing: no shift, no cell to draw.
    if (std::memcmp(wanted, shown, static_cast<std::size_t>(columns) * sizeof(Cell)) == 0) return;
    shiftRow(s, out, row, want);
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
        if (c == s.terminalColumns) s.shown.cursor.reset();
        else s.shown.cursor = Position{row, c + 1};
    }
}

uint32_t rowBit(int modelRow) { return uint32_t{1} << (modelRow - 1); }

// Only the rows of rowsChanged: the others show as wanted since the last render.
void drawChanges(Screen& s, std::string& out) {
    const int rows = viewRows(s);
    for (int r = 1; r <= rows; ++r)
        if (s.rowsChanged & rowBit(r + s.shown.viewTop)) drawRow(s, out, r, s.model.cells[r - 1 + s.shown.viewTop]);
}

// The cursor hidden while the model hides it; otherwise moved to its cell (at the view's edge
// where the view cannot hold it), given its shape and shown. The shape goes after the move, as
// the forms that also show the cursor (cnorm, cvvis) show it at its place.
void drawCursor(Screen& s, std::string& out) {
    if (s.model.shape == CursorShape::Hidden) {
        if (s.caps.hideCursor && s.shown.cursorVisible != false) out += "\x1b[?25l";
        s.shown.cursorVisible = !s.caps.hideCursor;
        return;
    }
    const Position& at = s.model.cursor;
    const int row = std::clamp(at.row - s.shown.viewTop, 1, std::max(1, viewRows(s)));
    const int column =
        std::clamp(std::min(at.column, s.model.width) - s.shown.viewLeft, 1, std::max(1, viewColumns(s)));
    moveTo(s, out, row, column);
    if (s.shown.shape != s.model.shape) {
        out += shapeBytes(s.caps, s.model.shape);
        s.shown.shape = s.model.shape;
    }
    if (s.caps.hideCursor && s.shown.cursorVisible != true) out += "\x1b[?25h";
    s.shown.cursorVisible = true;
}

void lineFeed(Screen& s) {
    if (s.model.cursor.row < maxRows) ++s.model.cursor.row;
    else scrollUp(s, maxRows, defaultAttribute);
}

// Rows 1 to 24 of the model blank, and the terminal showing something else: a clear. Only
// after a change of those rows: the terminal showed them as they are at the last render.
bool clearedSinceShown(const Screen& s) {
    constexpr uint32_t textRows = allRows >> 1;
    if (s.pending.repaint || (s.rowsChanged & textRows) == 0) return false;
    for (int r = 1; r < maxRows; ++r)
        if (!allBlank(s.model.cells[r - 1], s.model.width)) return false;
    const int rows = std::min(viewRows(s), maxRows - 1 - s.shown.viewTop);
    for (int r = 1; r <= rows; ++r)
        if (!allBlank(s.shown.cells[r - 1], viewColumns(s))) return true;
    return false;
}

void forgetTerminalState(Screen& s) {
    s.pending.repaint = true;
    s.pending.scrolls.clear();
    s.shown.cursor.reset();  // the terminal may have moved the cursor
    // and reset its scroll region; without one, the region is always the whole terminal
    s.shown.regionBottom = s.caps.scrollRegion ? std::nullopt : std::optional<int>(wholeTerminal);
}

}  // namespace

Screen makeScreen(int terminalRows, int terminalColumns, bool utf8, Capabilities caps) {
    Screen s;
    s.utf8 = utf8;
    s.caps = std::move(caps);
    s.terminalRows = std::max(1, terminalRows);
    s.terminalColumns = std::max(1, terminalColumns);
    s.model.width = terminalColumns >= 80 ? 80 : 40;
    return s;
}

void setTextMode(Screen& s, int columns) {
    s.model.width = columns == 40 ? 40 : 80;
    s.model.cells.fill(blankCells);
    s.model.cursor = Position{};
    s.rowsChanged = allRows;
    s.pending.repaint = true;
    s.pending.scrolls.clear();
}

void writeCells(Screen& s, int row, int column, const uint8_t* chars, int count, uint8_t attribute) {
    if (row < 1 || row > maxRows || column < 1 || column > s.model.width) return;
    const int n = std::min(count, s.model.width - column + 1);
    if (n > 0) s.rowsChanged |= rowBit(row);
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = chars[i] == 0 ? uint8_t{' '} : chars[i];  // both show as a blank
        s.model.cells[row - 1][column - 1 + i] = Cell{ch, attribute, true};
    }
}

void scrollUp(Screen& s, int bottomRow, uint8_t attribute) {
    const int bottom = std::clamp(bottomRow, 1, maxRows);
    for (int r = 0; r + 1 < bottom; ++r) s.model.cells[r] = s.model.cells[r + 1];
    // Field by field: a whole-cell store is a call of its own in sanitizer builds.
    for (Cell& cell : s.model.cells[bottom - 1]) {
        cell.character = ' ';
        cell.attribute = attribute;
        cell.known = true;
    }
    s.rowsChanged |= allRows >> (maxRows - bottom);
    if (s.pending.repaint) return;  // the repaint draws the moved rows anyway
    std::vector<ScrollStep>& scrolls = s.pending.scrolls;
    if (!scrolls.empty() && scrolls.back().bottomRow == bottom) ++scrolls.back().count;
    else scrolls.push_back({bottom, 1});
}

void setCursorPosition(Screen& s, int row, int column) {
    s.model.cursor = Position{std::clamp(row, 1, maxRows), std::clamp(column, 1, s.model.width + 1)};
}

void setCursorShape(Screen& s, Host::CursorShape shape) { s.model.shape = shape; }

void bell(Screen& s) { ++s.pending.bells; }

void writeTeletype(Screen& s, const uint8_t* bytes, std::size_t count) {
    Position& at = s.model.cursor;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 13) {
            at.column = 1;
        } else if (b == 10) {
            lineFeed(s);
        } else if (b == 7) {
            bell(s);
        } else if (b == 8) {
            if (at.column > 1) --at.column;
        } else {
            if (at.column > s.model.width) {
                at.column = 1;
                lineFeed(s);
            }
            writeCells(s, at.row, at.column, &b, 1, defaultAttribute);
            ++at.column;
        }
    }
}

void resize(Screen& s, int terminalRows, int terminalColumns) {
    s.terminalRows = std::max(1, terminalRows);
    s.terminalColumns = std::max(1, terminalColumns);
    forgetTerminalState(s);
}

void forgetShown(Screen& s) {
    forgetTerminalState(s);
    s.shown.cursorVisible.reset();
    s.shown.shape.reset();
    s.shown.attribute.reset();
    s.shown.started = false;  // back on the alternate screen after a stop
}

std::string render(Screen& s) {
    std::string out;
    if (!s.shown.started) {
        out += s.caps.enterAlternate;
        s.shown.started = true;
    }
    const int viewShift = placeView(s);
    if (clearedSinceShown(s)) {
        s.pending.repaint = true;
        s.pending.scrolls.clear();
    }
    // The terminal's rows erased, moved or showing other PC rows: every one is compared.
    if (s.pending.repaint || viewShift > 0 || !s.pending.scrolls.empty()) s.rowsChanged = allRows;
    if (s.pending.repaint) {
        if (!s.shown.regionBottom) setScrollRegion(s, out, wholeTerminal);  // after a resize or a stop
        repaint(s, out);
    } else if (viewShift > 0) {
        shiftView(s, out, viewShift);
    }
    const bool drawBefore = s.pending.scrolls.size() == 1;
    for (const ScrollStep& step : s.pending.scrolls) scroll(s, out, step, drawBefore);
    s.pending.repaint = false;
    s.pending.scrolls.clear();
    drawChanges(s, out);
    s.rowsChanged = 0;
    drawCursor(s, out);
    out.append(static_cast<std::size_t>(s.pending.bells), '\a');
    s.pending.bells = 0;
    return out;
}

std::string restoreBytes(const Screen& s) {
    std::string out = "\x1b[m";
    // Resetting the scroll region homes the cursor: save and restore it around the reset.
    if (s.caps.scrollRegion)
        out +=
            "\x1b"
            "7\x1b[r\x1b"
            "8";
    out += s.caps.leaveAlternate;  // the shell's screen and cursor come back
    // After the switch: some terminals bring back the saved cursor with its visibility and shape.
    out += s.caps.normalShape;
    if (s.caps.normalCursor != s.caps.normalShape) out += s.caps.normalCursor;
    if (s.caps.leaveAlternate.empty() && (!s.shown.cursor || s.shown.cursor->column != 1)) out += "\r\n";
    return out;
}

}  // namespace TerminalRenderer
