// The PC text screen drawn on a terminal.
//
// Keeps two grids: the cells the program wants (the model) and a copy of what the terminal
// shows. render() produces the bytes that bring the terminal from the one to the other: only
// the changed cells, reached by the shortest cursor moves; scrolls of the text window as
// terminal scrolls inside a scroll region; the cursor's visibility and shape. A full repaint
// happens only after a mode set (clear, width switch) or a resize.
//
// PC cell (r, c) is terminal cell (r, c); what lies beyond the terminal's size is not drawn.
// Pure: no I/O, so that tests can check the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace TerminalRenderer {

constexpr int maxRows = Host::screenRows;
constexpr int maxColumns = 80;

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 7;
    bool known = false;  // false: never set (model) or not known (terminal)
    friend bool operator==(const Cell&, const Cell&) = default;
};

using Grid = std::array<std::array<Cell, maxColumns>, maxRows>;

// How the terminal sets its cursor shape: DECSCUSR (CSI n SP q) in the xterm family, or the
// Linux console's CSI ? n c.
enum class CursorStyle : uint8_t { Decscusr, LinuxConsole };

struct ScrollStep {
    int bottomRow;  // rows 1 to bottomRow move up
    int count;
};

struct Screen {
    // The terminal.
    bool utf8 = true;
    CursorStyle cursorStyle = CursorStyle::Decscusr;
    int terminalRows = 24;
    int terminalColumns = 80;

    // The model.
    Grid model{};
    int width = 80;
    int cursorRow = 1;
    int cursorColumn = 1;
    Host::CursorShape shape = Host::CursorShape::Hidden;

    // What the terminal shows (0 or -1 where it is not known).
    Grid shown{};
    int shownRow = 0;
    int shownColumn = 0;
    int shownVisible = -1;        // 1 visible, 0 hidden
    int shownShape = -1;          // a CursorShape of the visible cursor
    int shownAttribute = -1;      // the attribute the current SGR gives
    bool rightOfGridBlank = false;  // terminal columns beyond 80 hold nothing

    // Changes not yet sent.
    bool repaintPending = false;
    std::vector<ScrollStep> scrollsPending;
    int bellsPending = 0;
};

// A screen for a terminal of the given size, with nothing known about what it shows.
Screen makeScreen(int terminalRows, int terminalColumns, bool utf8, CursorStyle style);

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

// The bytes that bring the terminal to the model; afterwards the copy equals the model.
std::string render(Screen& s);

// The bytes that leave the terminal as a shell expects it: default colours, no scroll region
// (the cursor kept where it is), the cursor visible in its default shape.
std::string restoreBytes(CursorStyle style);

}  // namespace TerminalRenderer
