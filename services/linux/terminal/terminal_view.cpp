// The view for terminals smaller than the PC screen: which PC rows and columns the terminal
// shows, and the note on its bottom row of the size that shows all of them.
#include <algorithm>
#include <string_view>

#include "terminal_view.h"

namespace TerminalRenderer {
namespace {

constexpr uint8_t defaultAttribute = 7;

// Row 25 holds something other than blanks and cells never set (the key line).
bool keyRowUsed(const Screen& s) {
    const Row& row = s.model.cells[maxRows - 1];
    return std::any_of(row.begin(), row.begin() + s.model.width, [](const Cell& c) { return c.known && !isBlank(c); });
}

bool isText(const Cell& cell) { return cell.known && !isBlank(cell); }

// The column of the row's last text; 0 when it has none.
int lastTextColumn(const Row& row, int width) {
    int last = width;
    while (last > 0 && !isText(row[last - 1])) --last;
    return last;
}

// The first PC column the view shows, less one: as much as fits of the text left of the cursor,
// and the end of a question on the row above while it fits together with the cursor. The row
// above counts as the question when the cursor's row holds nothing left of the cursor, or when
// it runs to the last column (a question that filled its row, its answer on the next).
int leftOfView(const Screen& s, int columns, int cursorRow, int cursorColumn) {
    const int width = s.model.width;
    const int lowest = std::max(0, cursorColumn - columns), highest = std::min(cursorColumn - 1, width - columns);
    if (cursorRow == 1) return lowest;
    const Row& above = s.model.cells[cursorRow - 2];
    const bool answerRow = allBlank(s.model.cells[cursorRow - 1], cursorColumn - 1) || isText(above[width - 1]);
    const int last = lastTextColumn(above, width);
    if (answerRow && last > lowest + columns && last - columns <= highest) return last - columns;
    return lowest;
}

}  // namespace

int viewRows(const Screen& s) {
    return std::min(maxRows, s.terminalRows - (s.shown.note == SizeNote::Shown ? 1 : 0));
}

int viewColumns(const Screen& s) { return std::min(s.model.width, s.terminalColumns); }

std::string sizeNote(int terminalColumns) {
    constexpr std::string_view full = "Part of the screen is hidden: 80x25 or larger shows all of it";
    constexpr std::string_view shorter = "80x25 shows all";
    const std::string_view text = static_cast<int>(full.size()) <= terminalColumns ? full : shorter;
    return std::string(text.substr(0, static_cast<std::size_t>(std::max(0, terminalColumns))));
}

void keyTaken(Screen& s) {
    if (s.shown.note != SizeNote::Shown) return;
    s.shown.note = SizeNote::TakenAway;
    s.pending.repaint = true;  // the bottom row shows PC cells again
    s.pending.scrolls.clear();
}

// The cursor always inside the view; where the view has to move, as little as possible; on a
// terminal too short for row 25, row 25 shown when it holds something (the key line) and the
// cursor allows; on one too narrow, see leftOfView.
int placeView(Screen& s) {
    const bool fits = s.terminalRows >= maxRows && s.terminalColumns >= s.model.width;
    if (!fits && s.shown.note == SizeNote::NotNeeded) s.shown.note = SizeNote::Shown;
    if (fits && s.shown.note == SizeNote::Shown) {  // grown before a key: the note goes, to come again if needed
        s.shown.note = SizeNote::NotNeeded;
        s.pending.repaint = true;
    }
    const int rows = viewRows(s);
    const int columns = viewColumns(s);
    const int cursorRow = std::clamp(s.model.cursor.row, 1, maxRows);
    const int cursorColumn = std::clamp(s.model.cursor.column, 1, s.model.width);
    int top = 0;
    if (rows < maxRows) {
        const int lowest = std::max(0, cursorRow - rows), highest = std::min(cursorRow - 1, maxRows - rows);
        top = std::clamp(s.shown.viewTop, lowest, highest);
        const int keyRowTop = maxRows - rows;  // the view that ends with row 25
        if (top != keyRowTop && keyRowTop >= lowest && keyRowTop <= highest && keyRowUsed(s)) top = keyRowTop;
    }
    const int left = columns < s.model.width ? leftOfView(s, columns, cursorRow, cursorColumn) : 0;
    const int down = top - s.shown.viewTop;
    if (down == 0 && left == s.shown.viewLeft) return 0;
    s.shown.viewTop = top;
    // A view that moves down a few rows is a scroll of the terminal's rows; anything else is
    // drawn again whole.
    const bool scrollable = s.caps.scrollRegion || rows == s.terminalRows;
    if (left == s.shown.viewLeft && down > 0 && down < rows && scrollable && !s.pending.repaint &&
        s.pending.scrolls.empty())
        return down;
    s.shown.viewLeft = left;
    s.pending.repaint = true;
    s.pending.scrolls.clear();
    return 0;
}

// The bottom terminal row and the cells right of the view, outside the PC cells.
void drawNote(Screen& s, std::string& out) {
    const std::string text = sizeNote(s.terminalColumns);
    moveTo(s, out, s.terminalRows, 1);
    out += "\x1b[7m";
    out += text;
    out += "\x1b[m";
    s.shown.attribute = defaultAttribute;
    if (static_cast<int>(text.size()) >= s.terminalColumns)
        s.shown.cursor.reset();  // waits to wrap
    else
        s.shown.cursor = Position{s.terminalRows, static_cast<int>(text.size()) + 1};
    if (s.terminalRows <= maxRows) s.shown.cells[s.terminalRows - 1] = unknownGrid[0];
}

}  // namespace TerminalRenderer
