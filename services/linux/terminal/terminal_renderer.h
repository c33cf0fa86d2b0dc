// The PC text screen drawn on a terminal.
//
// A Screen holds three things apart: the cells and cursor the program wants (the model), what
// the terminal is known to show, and the changes not yet sent. render() produces the bytes that
// bring the terminal from what it shows to the model: only the changed cells, reached by the
// shortest cursor moves; a shifted row by inserting or deleting characters; scrolls of the text
// window as line feeds at the bottom of a scroll region that stays set; the cursor, hidden
// while the model hides it and otherwise in its shape. A whole clear (a mode set, a cleared
// screen, a resize, a moved view) is one erase of the whole terminal.
//
// The terminal shows a view of the PC screen: all of it when the terminal is large enough,
// otherwise the part around the cursor (terminal_view.cpp), with a one-time note on the
// terminal's bottom row of the size that shows everything.
//
// Pure: no I/O, so that tests can check the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace TerminalRenderer {

constexpr int maxRows = Host::screenRows;
constexpr int maxColumns = 80;
// A set of model rows: bit r - 1 for row r.
constexpr uint32_t allRows = (uint32_t{1} << maxRows) - 1;
static_assert(maxRows < 32);

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 7;
    bool known = false;  // false: never set (model) or not known (terminal)
    friend bool operator==(const Cell&, const Cell&) = default;
};

using Row = std::array<Cell, maxColumns>;
using Grid = std::array<Row, maxRows>;
// Every cell never set: a screen's grids start as copies of it, one block copy each rather than
// a store for every field of every cell.
inline constexpr Grid unknownGrid{};

// What the terminal can do beyond cursor addressing, from its description. Without one of
// them the renderer gets the same cells another way.
struct Capabilities {
    bool scrollRegion = true;     // CSI t;b r
    bool insertCharacter = true;  // CSI n @
    bool deleteCharacter = true;  // CSI n P
    bool eraseLine = true;        // CSI K
    bool eraseScreen = true;      // CSI 2 J
    bool columnAddress = true;    // CSI n G
    bool hideCursor = true;       // CSI ? 25 l / h
    // The cursor's shapes in the description's own sequences: the underline of overwrite mode,
    // the taller cursor of insert mode and the terminal's normal one. Empty where it has none:
    // then no shape is sent.
    std::string underlineCursor, blockCursor, normalShape;
    // What puts the cursor back to normal at the end (the description's cnorm).
    std::string normalCursor = "\x1b[?25h";
    std::string enterAlternate;  // switches to the alternate screen; empty when there is none
    std::string leaveAlternate;
};

struct Position {
    int row = 1, column = 1;
    friend bool operator==(const Position&, const Position&) = default;
};

// What the program wants on the screen.
struct Model {
    Grid cells = unknownGrid;
    int width = 80;   // 40 or 80 columns
    Position cursor;  // its column may be width + 1: past the end of the row
    Host::CursorShape shape = Host::CursorShape::Hidden;
};

// The note on the terminal's bottom row of the size that shows the whole screen: shown while
// the terminal is too small, until the first key takes it away for good.
enum class SizeNote : uint8_t { NotNeeded, Shown, TakenAway };

// The bottom row of the scroll region when none is set: the whole terminal scrolls.
constexpr int wholeTerminal = 0;

// What the terminal is known to show; nullopt where it is not known.
struct Shown {
    bool started = false;  // the first render has sent the opening bytes
    Grid cells = unknownGrid;
    // Not known either after a write into the last column, where the terminal waits to wrap.
    std::optional<Position> cursor;
    std::optional<bool> cursorVisible = true;  // as a shell leaves it
    std::optional<Host::CursorShape> shape;
    std::optional<uint8_t> attribute;                 // the one the current SGR gives
    std::optional<int> regionBottom = wholeTerminal;  // as a shell leaves it
    bool rightOfGridBlank = false;                    // terminal columns beyond 80 hold nothing
    // The view: the PC rows above and the columns left of the terminal's first cell.
    int viewTop = 0, viewLeft = 0;
    SizeNote note = SizeNote::NotNeeded;
};

struct ScrollStep {
    int bottomRow;  // rows 1 to bottomRow move up
    int count;
};

// Changes of the model not yet sent, beyond the cells themselves.
struct Pending {
    bool repaint = false;  // the terminal erased and everything drawn again
    std::vector<ScrollStep> scrolls;
    int bells = 0;
};

struct Screen {
    // The terminal: its size, its character set and what its description lets it be sent.
    int terminalRows = 24;
    int terminalColumns = 80;
    bool utf8 = true;
    Capabilities caps;

    Model model;
    Shown shown;
    Pending pending;

    // Speed: the model rows written or moved since the last render. While the terminal's rows
    // neither moved nor show other PC rows, only these can differ from what it shows.
    uint32_t rowsChanged = allRows;
};

// A screen for a terminal of the given size, with nothing known about what it shows.
Screen makeScreen(int terminalRows, int terminalColumns, bool utf8, Capabilities caps = {});

void setTextMode(Screen& s, int columns);
void writeCells(Screen& s, int row, int column, const uint8_t* chars, int count, uint8_t attribute);
// Rows 1 to bottomRow (24 for the text window, 25 for the teletype) move up by one.
void scrollUp(Screen& s, int bottomRow, uint8_t attribute);
void setCursorPosition(Screen& s, int row, int column);
void setCursorShape(Screen& s, Host::CursorShape shape);
void bell(Screen& s);
// Console output at the cursor, teletype fashion: 13 to column 1, 10 down a row (scrolling
// all 25 rows at the bottom), 7 the bell, 8 back one column; anything else is written as a
// character, wrapping at the right edge.
void writeTeletype(Screen& s, const uint8_t* bytes, std::size_t count);
// The terminal changed size: everything is drawn again from the model.
void resize(Screen& s, int terminalRows, int terminalColumns);
// The terminal's contents are no longer known (after the program was stopped and resumed).
void forgetShown(Screen& s);

// A key was read: the size note, if shown, goes at the next render.
void keyTaken(Screen& s);

// The bytes that bring the terminal to the model; afterwards the copy equals the model.
std::string render(Screen& s);

// Terminal rows and columns showing PC cells.
int viewRows(const Screen& s);
int viewColumns(const Screen& s);

// The note: the text for a terminal of this width.
std::string sizeNote(int terminalColumns);

// The bytes that leave the terminal as a shell expects it: default colours, no scroll region
// (the cursor kept where it is), the cursor visible and in the shape its description calls
// normal, the shell's own screen back where there is an alternate one, otherwise the cursor at
// the start of a line.
std::string restoreBytes(const Screen& s);

}  // namespace TerminalRenderer
