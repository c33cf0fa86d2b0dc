// The screen when standard output is not a terminal: the text written, as a stream of lines.
//
// Each character goes out as its glyph and each line end as "\n". Clearing, cursor moves,
// width switches and the bell write nothing. Output cannot be taken back, so the current row
// is kept and only what was written past the part already sent goes out; a change to the part
// already sent is not shown. Text written on another row, or after a clear, starts a new line;
// blanks alone do not start one (a clear writes blank rows).
// Pure: the bytes collect in `out` for the caller to write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace StreamScreen {

struct State {
    bool utf8 = true;
    std::array<uint8_t, 80> line{};  // the current row's characters, blanks where unwritten
    int row = 0;                     // the row they stand on; 0 when none is written yet
    int length = 0;                  // columns up to the rightmost written one
    int sent = 0;                    // columns already in `out`
    bool open = false;               // the output's last line has text but no "\n" yet
    bool breakBeforeNext = false;    // a clear came after text: the next text starts a line
    std::string out;
};

State makeState(bool utf8);
void writeCells(State& s, int row, int column, const uint8_t* chars, int count);
void lineEnd(State& s);
void clear(State& s);
// Sends what was written since the last call.
void present(State& s);
// Console bytes: 10 ends the line, 13 and 7 write nothing, other bytes their glyphs.
void writeConsole(State& s, const uint8_t* bytes, std::size_t count);
std::string takeOutput(State& s);

}  // namespace StreamScreen
