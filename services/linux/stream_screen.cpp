/*
 * Keeps one screen row as character bytes and appends its unsent tail to the output text when
 * present runs. Writing cells only stores them. Ending or changing the line, and console text,
 * flush the row first so that output keeps the order of the calls. A caller presents before
 * takeOutput, or the newest cells stay behind in the row.
 */
#include "stream_screen.h"

#include <algorithm>

#include "cp437.h"

namespace StreamScreen {
namespace {

void resetLine(State& s) {
    s.line.fill(' ');
    s.row = 0;
    s.length = 0;
    s.sent = 0;
    s.breakBeforeNext = false;
}

// Runs of printable ASCII, the most of any text, are their own glyphs: they go in whole.
void appendGlyphs(std::string& out, const uint8_t* bytes, std::size_t count, bool utf8) {
    const auto plain = [](uint8_t b) { return b >= 32 && b < 127; };
    for (std::size_t at = 0; at < count;) {
        const std::size_t runEnd = static_cast<std::size_t>(std::find_if_not(bytes + at, bytes + count, plain) - bytes);
        out.append(reinterpret_cast<const char*>(bytes) + at, runEnd - at);
        if (runEnd < count) Cp437::appendGlyph(out, bytes[runEnd], utf8);
        // Steps over the byte just sent as a glyph; after a final plain run it passes count, which
        // ends the loop.
        at = runEnd + 1;
    }
}

void breakLine(State& s) {
    present(s);
    if (s.open) s.out += '\n';
    s.open = false;
    resetLine(s);
}

}  // namespace

State makeState(bool utf8) {
    State s;
    s.utf8 = utf8;
    resetLine(s);
    return s;
}

void writeCells(State& s, int row, int column, const uint8_t* chars, int count) {
    const int width = static_cast<int>(s.line.size());
    if (column < 1 || column > width || count <= 0) return;
    const bool hasText = s.open || s.length > 0;
    // Row 0 with text open, as console output leaves it, matches any row, so the cells continue
    // that line.
    const bool newLine = !hasText || s.breakBeforeNext || (s.row != 0 && row != s.row);
    // Blanks that would start a line are what a clear leaves: they are not text.
    if (newLine && std::all_of(chars, chars + count, [](uint8_t c) { return c == ' ' || c == 0; })) return;
    if (hasText && newLine) breakLine(s);
    s.row = row;
    // Five cells at column 78 of 80 are cut to three, and length becomes 80.
    const int n = std::min(count, width - column + 1);
    std::copy(chars, chars + n, s.line.begin() + (column - 1));
    s.length = std::max(s.length, column - 1 + n);
}

void lineEnd(State& s) {
    present(s);
    s.out += '\n';
    s.open = false;
    resetLine(s);
}

void clear(State& s) {
    // Only noted here, so a lineEnd that follows settles it without a second "\n".
    if (s.open || s.length > 0) s.breakBeforeNext = true;
}

void present(State& s) {
    // With length 12 and sent 5, columns 6 to 12 go out; rewriting column 3 afterwards sends
    // nothing.
    if (s.length > s.sent)
        appendGlyphs(s.out, s.line.data() + s.sent, static_cast<std::size_t>(s.length - s.sent), s.utf8);
    if (s.length > s.sent) s.open = true;
    s.sent = std::max(s.sent, s.length);
}

void writeConsole(State& s, const uint8_t* bytes, std::size_t count) {
    present(s);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 10) {
            s.out += '\n';
            s.open = false;
            resetLine(s);
        } else if (b != 13 && b != 7) {
            Cp437::appendGlyph(s.out, b, s.utf8);
            s.open = true;
            s.row = 0;  // the console text stands apart from the screen rows
            s.length = s.sent = 0;
        }
    }
}

std::string takeOutput(State& s) {
    std::string bytes;
    bytes.swap(s.out);
    return bytes;
}

}  // namespace StreamScreen
