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

bool isCharacter(const Cell& cell, uint8_t character) { return cell.known && cell.character == character; }

// Where the question's "?" stands on the row above when the answer starts on the cursor's row
// and its question ends on the row above; 0 otherwise. Line entry puts "? " between a question
// and its answer; the first "? " of the row above and the cursor's row (left of the cursor)
// is taken for it, since a "? " typed in the answer comes after it. Only a "? " at the end of
// the row above or split over the two rows leaves the answer's start on the cursor's row.
int questionMarkAbove(const Screen& s, int cursorRow, int cursorColumn) {
    if (cursorRow == 1) return 0;
    const int width = s.model.width;
    const Row& above = s.model.cells[cursorRow - 2];
    const Row& row = s.model.cells[cursorRow - 1];
    // Cell i of the two rows read as one line: the row above, then the cursor's row.
    const auto cell = [&](int i) -> const Cell& { return i < width ? above[i] : row[i - width]; };
    const int end = width + cursorColumn - 1;
    for (int i = 0; i + 1 < end; ++i) {
        if (!isCharacter(cell(i), '?') || !isCharacter(cell(i + 1), ' ')) continue;
        return i + 2 >= width && i < width ? i + 1 : 0;
    }
    return 0;
}

// The first PC column the view shows, less one: as much as fits of the text left of the cursor
// (the text just typed), and the question's "?" on the row above where it fits with both.
int leftOfView(const Screen& s, int columns, int cursorRow, int cursorColumn) {
    const int width = s.model.width;
    const int lowest = std::max(0, cursorColumn - columns), highest = std::min(cursorColumn - 1, width - columns);
    const int mark = questionMarkAbove(s, cursorRow, cursorColumn);
    if (mark == 0) return lowest;
    // The answer starts in column 1 or 2 of the cursor's row: what is left of it is the "? ".
    const int answerStart = mark == width ? 2 : 1;
    const int showsMark = mark - columns;
    if (showsMark > lowest && showsMark <= std::min(highest, std::max(lowest, answerStart - 1))) return showsMark;
    return lowest;
}

}  // namespace

int viewRows(const Screen& s) { return std::min(maxRows, s.terminalRows - (s.shown.note == SizeNote::Shown ? 1 : 0)); }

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
    if (static_cast<int>(text.size()) >= s.terminalColumns) s.shown.cursor.reset();  // waits to wrap
    else s.shown.cursor = Position{s.terminalRows, static_cast<int>(text.size()) + 1};
    if (s.terminalRows <= maxRows) s.shown.cells[s.terminalRows - 1] = unknownGrid[0];
}

}  // namespace TerminalRenderer
