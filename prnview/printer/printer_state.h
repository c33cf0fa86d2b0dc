// The state a printer keeps from one job to the next until it is reset or switched off, as
// text: its modes, spacing, margins and page length, where the head and the paper stand, what
// its line buffer holds and how far an escape sequence has come, and the ink already on the
// sheet under the head. The commands already warned of and the paper fault are left out: they
// belong to a run, not to the printer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interpreter.h"

namespace PrinterState {

// The printer's events must have been taken: ink is the glyphs printed on the sheet under the
// head, and drawnAhead the ink of it that the drawing has already drawn, as it keeps it
// (bytes of any kind, "" for none).
std::string save(const Interpreter::Printer& printer, const std::vector<Interpreter::Glyph>& ink,
                 const std::string& drawnAhead = "");

// The printer and the ink of a saved state, for paper of the given sheet height. False, with
// the printer as just switched on and no ink, when the text is not a state saved by this
// version for that paper, or holds a value the printer could never have reached.
bool load(const std::string& text, int32_t sheetHeight, Interpreter::Printer& printer,
          std::vector<Interpreter::Glyph>& ink, std::string& drawnAhead);

}  // namespace PrinterState
