// The printer interpreter: a state machine over the bytes a 9-pin dot-matrix printer of the
// 80-column class receives. It knows nothing of drawing; it turns the stream into glyphs at
// positions on sheets of continuous paper, and tells when a sheet is finished.
//
// All geometry is in whole units of 1/2160 inch, a common multiple of every step the printer
// can take (1/240, 1/216, 1/180, 1/120, 1/72, 1/60), so that positions never drift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace Interpreter {

constexpr int32_t unitsPerInch = 2160;
constexpr int32_t printWidth = 8 * unitsPerInch;  // 80 columns at 10 cpi
constexpr int32_t sixthInch = unitsPerInch / 6;

// Characters the line buffer holds. A line that reaches it, overstruck with backspaces or
// moves back, is printed then and there; CAN discards only what comes after.
constexpr size_t lineBufferSize = 1024;

// The pitch the mode flags select; double width is a style on top of it.
enum class Pitch : uint8_t { Pica, Elite, CondensedPica, CondensedElite, Proportional };

namespace Style {
constexpr uint8_t emphasized = 1;
constexpr uint8_t doubleStrike = 2;
constexpr uint8_t italic = 4;
constexpr uint8_t underline = 8;
constexpr uint8_t doubleWidth = 16;
}  // namespace Style

struct Glyph {
    uint8_t code;   // the byte, a character of the PC character set (32-126, 128-255)
    int32_t sheet;  // counted from 0
    int32_t x;      // left edge of the cell, from the carriage's leftmost column
    int32_t y;      // head position (top of the cell), from the top edge of the sheet
    int32_t width;  // the advance the printer moved for it
    Pitch pitch;
    uint8_t styles;  // Style bits

    bool operator==(const Glyph&) const = default;
};

// SheetEnd: the sheet glyph.sheet is complete; nothing more will be printed on it.
enum class EventKind : uint8_t { Glyph, SheetEnd };

struct Event {
    EventKind kind;
    Glyph glyph;
};

struct Modes {
    bool elite = false;
    bool condensed = false;
    bool proportional = false;
    bool doubleWidth = false;         // 27 87 1
    bool doubleWidthOneLine = false;  // 14 or 27 14, ends with the line
    bool emphasized = false;
    bool doubleStrike = false;
    bool italic = false;
    bool underline = false;
};

struct Printer {
    int32_t sheetHeight = 11 * unitsPerInch;

    Modes modes;
    int32_t lineSpacing = sixthInch;
    int32_t leftMargin = 0;
    int32_t rightMargin = printWidth;
    int32_t formLength = 11 * unitsPerInch;
    int64_t topOfForm = 0;        // a paper position; forms repeat every formLength from it
    int32_t perforationSkip = 0;  // 0: off

    int32_t x = 0;         // head position on the line
    int64_t position = 0;  // paper position under the head, from the first sheet's top
    int32_t sheet = 0;     // the sheet under the head
    bool sheetHasGlyphs = false;

    // The line buffer: glyphs received but not yet printed; CAN can still discard them.
    std::vector<Glyph> line;
    int32_t lineStartX = 0;

    // The escape sequence being received, and data bytes of a skipped command still to come.
    std::vector<uint8_t> sequence;
    int64_t sequenceOffset = 0;
    size_t dataToSkip = 0;
    int64_t offset = 0;  // of the next byte in the stream

    std::unordered_set<uint64_t> warned;  // the bytes of commands already warned of

    // Line feeds so far (10, 11, 12 and the wrap at the right margin), and how many the paper
    // lasts: once they are used up the printer takes no more bytes. -1: the paper never ends.
    int64_t linesFed = 0;
    int64_t paperLines = -1;

    // Output, for the caller to take and clear at its pace.
    std::vector<Event> events;
    std::vector<std::string> warnings;
};

// A printer just switched on with continuous paper of the given sheet height loaded,
// the top of form at the first line.
void start(Printer& printer, int32_t sheetHeight);

// Takes the bytes, or as many as the paper lasts for (see paperLines); how many it took.
size_t feed(Printer& printer, const uint8_t* bytes, size_t count);

// Whether the paper has run out (see paperLines).
inline bool outOfPaper(const Printer& printer) {
    return printer.paperLines >= 0 && printer.linesFed >= printer.paperLines;
}

// The end of the stream: prints what is still in the line buffer. Returns the number of
// sheets the stream used (a sheet the paper only reached at its top edge does not count).
int32_t finish(Printer& printer);

// The pitch and advance of a character in the given modes.
Pitch pitchOf(const Modes& modes);
int32_t advanceOf(const Modes& modes, uint8_t code);

}  // namespace Interpreter
