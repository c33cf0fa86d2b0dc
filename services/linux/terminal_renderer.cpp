/*
 * Turns changes to a modelled PC text screen into terminal bytes. The setters and writeTeletype()
 * change the model in Screen and queue repaints, scrolls and bells, but output nothing. render()
 * works the queue off, then draws changed cells and the cursor. Each step updates the shown half
 * of Screen together with the bytes it appends, because later steps choose their moves and skip
 * output from that record; the bytes must therefore all reach the terminal, in order. Rows and
 * columns count from 1, the grid arrays from 0.
 */
#include "terminal_renderer.h"

#include <algorithm>

#include "cp437.h"

namespace TerminalRenderer {
namespace {

using Host::CursorShape;

constexpr Cell blank{' ', 7, true};
constexpr uint8_t defaultAttribute = 7;

void appendCsi(std::string& out, int n, char final) {
    out += "\x1b[";
    out += std::to_string(n);
    out += final;
}

// The SGR of a PC attribute: 7 is the terminal's default colours, other foregrounds and
// backgrounds map to the eight ANSI colours, intensity to the bright ones.
std::string sgrOf(uint8_t attribute) {
    // PC colour order (blue, green, cyan, red, ...) as ANSI colour numbers.
    constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Bits 0 to 2 are the foreground, bit 3 its intensity, bits 4 to 6 the background, bit 7
    // blinking. 0x1E gives foreground 6 (ANSI 3), bright, on background 1 (ANSI 4): ESC [0;93;44m.
    const int foreground = attribute & 7;
    const bool bright = (attribute & 8) != 0;
    const int background = (attribute >> 4) & 7;
    const bool blink = (attribute & 0x80) != 0;
    std::string out = "\x1b[";
    if (attribute == defaultAttribute) return out + "m";
    // The leading 0 resets everything first, so a part left out below (foreground 7, background 0)
    // falls back to the terminal's default instead of keeping the previous colour.
    out += '0';
    if (foreground != 7 || bright) out.append(";").append(std::to_string((bright ? 90 : 30) + ansi[foreground]));
    if (background != 0) out.append(";").append(std::to_string(40 + ansi[background]));
    if (blink) out += ";5";
    return out + "m";
}

void setAttribute(Screen& s, std::string& out, uint8_t attribute) {
    // An unknown attribute is held as -1, which equals no uint8_t, so the SGR is then sent.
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

std::string absoluteMove(int row, int column) {
    if (row == 1 && column == 1) return "\x1b[H";
    std::string out = "\x1b[";
    out += std::to_string(row);
    if (column != 1) out.append(";").append(std::to_string(column));
    return out + "H";
}

// Forward along a row: CSI n C, or writing again the cells in between when that is shorter.
std::string forwardMove(const Screen& s, int row, int from, int to) {
    // Needs from < to. A distance of 1 drops its number, as 1 is the default.
    std::string csiForm;
    appendCsi(csiForm, to - from, 'C');
    if (to - from == 1) csiForm = "\x1b[C";
    std::string again;
    for (int c = from; c < to; ++c) {
        const Cell& cell = s.shown[row - 1][c - 1];
        // Writing a cell again is invisible only if its content is known and the current SGR
        // already gives its attribute; one cell that fails this rules the method out. For two
        // columns, two ASCII glyphs (2 bytes) beat ESC [2C (4 bytes).
        if (!cell.known || cell.attribute != s.shownAttribute) return csiForm;
        Cp437::appendGlyph(again, cell.character, s.utf8);
        if (again.size() >= csiForm.size()) return csiForm;
    }
    return again;
}

std::string horizontalMove(const Screen& s, int row, int from, int to) {
    if (to == from) return {};
    if (to == 1) return "\r";
    if (to > from) return forwardMove(s, row, from, to);
    std::string back;
    if (from - to == 1) {
        back = "\b";
    } else {
        appendCsi(back, from - to, 'D');
        // With a one-digit distance CSI n D takes 4 bytes, so up to 4 columns back are done with
        // backspaces.
        if (from - to <= static_cast<int>(back.size())) back.assign(static_cast<std::size_t>(from - to), '\b');
    }
    // The other way back is a carriage return and then forward. From column 40 to 2, ESC [38D
    // takes 5 bytes, while the return and one rewritten ASCII glyph take 2. The row is the target
    // row, since moveTo() puts the vertical move first.
    std::string viaStart = "\r";
    viaStart += forwardMove(s, row, 1, to);
    return viaStart.size() < back.size() ? viaStart : back;
}

std::string verticalMove(int from, int to) {
    if (to == from) return {};
    std::string out;
    // The literal is split because a hex escape takes in all hex digits that follow it: D would
    // become part of the number.
    if (to == from + 1) return "\x1b" "D";  // index: never at the bottom margin here
    if (to == from - 1) return "\x1b" "M";  // reverse index: never at the top margin here
    appendCsi(out, to > from ? to - from : from - to, to > from ? 'B' : 'A');
    return out;
}

void moveTo(Screen& s, std::string& out, int row, int column) {
    if (s.shownRow == row && s.shownColumn == column) return;
    std::string best = absoluteMove(row, column);
    // With the row or column unknown (0) there is nothing to move relative to, and the absolute
    // form stands. It also wins ties, since a relative move must be strictly shorter.
    if (s.shownRow > 0 && s.shownColumn > 0) {
        std::string relative;
        if (row == s.shownRow + 1 && column == 1)
            relative = "\x1b" "E";  // next line
        else
            relative = verticalMove(s.shownRow, row) + horizontalMove(s, row, s.shownColumn, column);
        if (relative.size() < best.size()) best = relative;
    }
    out += best;
    s.shownRow = row;
    s.shownColumn = column;
}

int visibleRows(const Screen& s) { return std::min(maxRows, s.terminalRows); }
int visibleColumns(const Screen& s) { return std::min(s.width, s.terminalColumns); }

void repaint(Screen& s, std::string& out) {
    // Comes before the erase because many terminals fill erased cells with the current background
    // colour. The shown grid then counts as known blanks, so drawChanges() writes just the cells
    // that differ from a blank.
    setAttribute(s, out, defaultAttribute);
    out += "\x1b[H\x1b[2J";
    for (auto& row : s.shown) row.fill(blank);
    s.shownRow = 1;
    s.shownColumn = 1;
    s.rightOfGridBlank = true;
}

void scroll(Screen& s, std::string& out, const ScrollStep& step) {
    const int bottom = std::min(step.bottomRow, s.terminalRows);
    if (bottom < 2) return;  // nothing to move on the terminal; the cells are drawn
    const int count = std::min(step.count, bottom);
    // Without rows below the scrolled part, the whole terminal scrolls and no region has to be
    // set. With 25 rows on the terminal, scrolling 24 needs one, so that row 25 stays.
    const bool region = bottom < s.terminalRows;
    setAttribute(s, out, defaultAttribute);  // the rows that come in are in default colours
    if (region) {
        out.append("\x1b[1;").append(std::to_string(bottom)).append("r");
        s.shownRow = 1;  // setting the region homes the cursor
        s.shownColumn = 1;
    }
    // Index scrolls at the bottom margin and merely moves down elsewhere, so the cursor has to be
    // there first. Keeping the known column leaves a purely vertical move.
    moveTo(s, out, bottom, s.shownColumn > 0 ? s.shownColumn : 1);
    for (int i = 0; i < count; ++i) out += "\x1b" "D";
    if (region) {
        out += "\x1b[r";
        s.shownRow = 1;
        s.shownColumn = 1;
    }
    // Repeats the scroll on the copy. Going upwards in r is required: each source row lies below
    // its target and is read before it is overwritten. The last count rows are then the blank ones
    // that came in.
    for (int r = 0; r < bottom; ++r)
        s.shown[r] = r + count < bottom ? s.shown[r + count] : std::array<Cell, maxColumns>{};
    for (int r = bottom - count; r < bottom; ++r) s.shown[r].fill(blank);
}

// An unknown cell is not blank, so on the terminal side it counts as one that still has to be
// cleared.
bool isBlank(const Cell& cell) { return cell.known && cell.character == ' ' && cell.attribute == defaultAttribute; }

// Erasing to the end of the line is right when the rest of the model row is blank and the
// terminal holds nothing right of the model's columns either; worth it when at least three
// shown cells would otherwise be written.
bool eraseRestOfRow(Screen& s, std::string& out, int row, int column) {
    const auto& model = s.model[row - 1];
    const auto& shown = s.shown[row - 1];
    const int columns = visibleColumns(s);
    int toClear = 0;
    for (int c = column; c <= columns; ++c) {
        if (!isBlank(model[c - 1])) return false;
        if (!isBlank(shown[c - 1])) ++toClear;
    }
    // The erase reaches the terminal's edge, not the model's. In a 40-column mode on a wide
    // terminal, columns 41 to 80 must therefore be blank already, or their content would be lost
    // from the screen.
    const int gridEnd = std::min(maxColumns, s.terminalColumns);
    for (int c = columns + 1; c <= gridEnd; ++c)
        if (!isBlank(shown[c - 1])) return false;
    if (s.terminalColumns > maxColumns && !s.rightOfGridBlank) return false;
    if (toClear < 3) return false;
    setAttribute(s, out, defaultAttribute);
    moveTo(s, out, row, column);
    out += "\x1b[K";
    // Recorded as far as the grid goes, since the terminal cleared those columns too.
    for (int c = column; c <= gridEnd; ++c) s.shown[row - 1][c - 1] = blank;
    return true;
}

void drawChanges(Screen& s, std::string& out) {
    const int rows = visibleRows(s);
    const int columns = visibleColumns(s);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const Cell& want = s.model[r - 1][c - 1];
            Cell& have = s.shown[r - 1][c - 1];
            // Model cells never set are left alone: whatever the terminal shows there stays.
            if (!want.known || want == have) continue;
            if (eraseRestOfRow(s, out, r, c)) break;
            moveTo(s, out, r, c);
            setAttribute(s, out, want.attribute);
            Cp437::appendGlyph(out, want.character, s.utf8);
            have = want;
            // After the last column the terminal waits to wrap; the next move is absolute.
            s.shownColumn = c == s.terminalColumns ? 0 : c + 1;
        }
    }
}

void drawCursor(Screen& s, std::string& out) {
    // A hidden cursor is not moved to its model position; that waits until it is shown again.
    if (s.shape == CursorShape::Hidden) {
        if (s.shownVisible != 0) out += "\x1b[?25l";
        s.shownVisible = 0;
        return;
    }
    if (s.shownShape != static_cast<int>(s.shape)) {
        out += shapeBytes(s.cursorStyle, s.shape);
        s.shownShape = static_cast<int>(s.shape);
    }
    // The model position may lie outside what is drawn: after a character in column 80 the column
    // is 81, which shows at 80. The inner max keeps the upper bound from falling below the lower
    // one, which clamp requires.
    const int row = std::clamp(s.cursorRow, 1, std::max(1, visibleRows(s)));
    const int column = std::clamp(s.cursorColumn, 1, std::max(1, visibleColumns(s)));
    moveTo(s, out, row, column);
    if (s.shownVisible != 1) out += "\x1b[?25h";
    s.shownVisible = 1;
}

void lineFeed(Screen& s) {
    if (s.cursorRow < maxRows)
        ++s.cursorRow;
    else
        scrollUp(s, maxRows, defaultAttribute);
}

}  // namespace

Screen makeScreen(int terminalRows, int terminalColumns, bool utf8, CursorStyle style) {
    Screen s;
    s.utf8 = utf8;
    s.cursorStyle = style;
    s.terminalRows = std::max(1, terminalRows);
    s.terminalColumns = std::max(1, terminalColumns);
    // Starts with 40 columns on a terminal narrower than 80. No repaint is queued and the model is
    // all unknown, so rendering leaves the terminal's text in place until a mode is set or cells
    // are written.
    s.width = terminalColumns >= 80 ? 80 : 40;
    return s;
}

void setTextMode(Screen& s, int columns) {
    s.width = columns == 40 ? 40 : 80;
    for (auto& row : s.model) row.fill(blank);
    s.cursorRow = 1;
    s.cursorColumn = 1;
    s.repaintPending = true;
    s.scrollsPending.clear();
}

void writeCells(Screen& s, int row, int column, const uint8_t* chars, int count, uint8_t attribute) {
    if (row < 1 || row > maxRows || column < 1 || column > s.width) return;
    // Text is cut at the right edge, not wrapped: 5 characters at column 78 of 80 write 3. A start
    // outside the screen writes nothing, and the cursor does not move in either case.
    const int n = std::min(count, s.width - column + 1);
    for (int i = 0; i < n; ++i) {
        const uint8_t ch = chars[i] == 0 ? uint8_t{' '} : chars[i];  // both show as a blank
        s.model[row - 1][column - 1 + i] = Cell{ch, attribute, true};
    }
}

void scrollUp(Screen& s, int bottomRow, uint8_t attribute) {
    const int bottom = std::clamp(bottomRow, 1, maxRows);
    for (int r = 0; r + 1 < bottom; ++r) s.model[r] = s.model[r + 1];
    s.model[bottom - 1].fill(Cell{' ', attribute, true});
    if (s.repaintPending) return;  // the repaint draws the moved rows anyway
    // Successive scrolls of the same rows become one step, so three line feeds at the bottom give
    // {25, 3} and scroll() sets its region at most once for them. Merging with an older step would
    // change the order of the moves.
    if (!s.scrollsPending.empty() && s.scrollsPending.back().bottomRow == bottom)
        ++s.scrollsPending.back().count;
    else
        s.scrollsPending.push_back({bottom, 1});
}

void setCursorPosition(Screen& s, int row, int column) {
    s.cursorRow = std::clamp(row, 1, maxRows);
    // One column past the edge is allowed: it is the state after writing the last column, before
    // the wrap.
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
            // The wrap waits for the next character. A full row followed by 13 and 10 thus
            // advances one row, not two.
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
}

void forgetShown(Screen& s) {
    s.repaintPending = true;
    s.scrollsPending.clear();
    s.shownRow = 0;
    s.shownColumn = 0;
    // The values -1 match no real state, so the next render() sends visibility, shape and colours
    // again.
    s.shownVisible = -1;
    s.shownShape = -1;
    s.shownAttribute = -1;
}

std::string render(Screen& s) {
    std::string out;
    if (s.repaintPending) repaint(s, out);
    // Scrolls go before the cells, so that moved rows already match the model and need no drawing.
    // No step is pending together with a repaint: whatever queues a repaint clears the list, and
    // scrollUp() then adds none.
    for (const ScrollStep& step : s.scrollsPending) scroll(s, out, step);
    s.repaintPending = false;
    s.scrollsPending.clear();
    drawChanges(s, out);
    drawCursor(s, out);
    out.append(static_cast<std::size_t>(s.bellsPending), '\a');
    s.bellsPending = 0;
    return out;
}

std::string restoreBytes(CursorStyle style) {
    // Resetting the scroll region homes the cursor: save and restore it around the reset.
    std::string out = "\x1b[m\x1b" "7\x1b[r\x1b" "8";
    out += shapeBytes(style, CursorShape::HostDefault);
    return out + "\x1b[?25h";
}

}  // namespace TerminalRenderer
