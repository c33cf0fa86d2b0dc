// Inside the renderer: the view for terminals smaller than the PC screen (terminal_view.cpp),
// and the few drawing steps of terminal_renderer.cpp that it uses.
#pragma once

#include <string>

#include "terminal_renderer.h"

namespace TerminalRenderer {

// The view moved to where the cursor and the text around it want it. Returns the rows it moved
// down by, for the terminal to scroll; any other move asks for a repaint.
int placeView(Screen& s);
// The note on the terminal's bottom row, right after the erase of a repaint.
void drawNote(Screen& s, std::string& out);

// From the renderer.
void moveTo(Screen& s, std::string& out, int row, int column);
// The first `count` cells of the row all blanks in the default colours.
bool allBlank(const Row& row, int count);
bool isBlank(const Cell& cell);

}  // namespace TerminalRenderer
