// The escape commands the printer knows: one row each, with its code (the byte after ESC),
// a name for messages, and the shape that tells how many bytes it takes. The interpreter
// acts on a row by its Command; a command added here needs one row and one case there.
#pragma once

#include <array>
#include <cstdint>

namespace PrinterCommands {

enum class Command : uint8_t {
    Unknown,
    // Drawn.
    Reset,
    PageLength,
    PerforationSkip,
    PerforationSkipOff,
    EighthInchSpacing,
    SevenSeventySecondSpacing,
    SixthInchSpacing,
    Spacing216,
    Spacing72,
    FeedForward,
    FeedBack,
    DoubleWidthOneLine,
    Condensed,
    Elite,
    Pica,
    ItalicOn,
    ItalicOff,
    EmphasizedOn,
    EmphasizedOff,
    DoubleStrikeOn,
    DoubleStrikeOff,
    MasterSelect,
    DoubleWidth,
    Proportional,
    Underline,
    LeftMargin,
    RightMargin,
    AbsolutePosition,
    RelativePosition,
    // Known, not drawn: taken off the stream with their parameters and data, so that none of
    // their bytes prints as text.
    Ignored,
};

// How a command's length is found once its code byte is in.
enum class Shape : uint8_t {
    Fixed,         // a fixed number of bytes, ESC included
    PageLength,    // 27 67 n, or 27 67 0 n
    UntilNul,      // a list of stops closed by NUL, 34 bytes at most
    Graphics,      // 27 code n1 n2, then n1 + 256 n2 data bytes
    GraphicsMode,  // 27 code m n1 n2, then n1 + 256 n2 columns (two bytes each for 27 94)
    Download,      // 27 38 0 n m, then 12 bytes (attribute, 11 columns) per character n to m
};

struct Row {
    uint8_t code;
    Command command;
    const char* name;
    Shape shape;
    uint8_t length;  // for Fixed: the whole command with ESC; otherwise its fixed head
};

constexpr uint8_t longestStopList = 34;  // 27 68, up to 32 stops, NUL
constexpr uint8_t downloadedCharacterBytes = 12;

constexpr Row rows[] = {
    {'@', Command::Reset, "reset", Shape::Fixed, 2},
    {'C', Command::PageLength, "page length", Shape::PageLength, 3},
    {'N', Command::PerforationSkip, "perforation skip", Shape::Fixed, 3},
    {'O', Command::PerforationSkipOff, "perforation skip off", Shape::Fixed, 2},
    {'0', Command::EighthInchSpacing, "1/8-inch spacing", Shape::Fixed, 2},
    {'1', Command::SevenSeventySecondSpacing, "7/72-inch spacing", Shape::Fixed, 2},
    {'2', Command::SixthInchSpacing, "1/6-inch spacing", Shape::Fixed, 2},
    {'3', Command::Spacing216, "n/216-inch spacing", Shape::Fixed, 3},
    {'A', Command::Spacing72, "n/72-inch spacing", Shape::Fixed, 3},
    {'J', Command::FeedForward, "feed n/216 inch", Shape::Fixed, 3},
    {'j', Command::FeedBack, "feed back n/216 inch", Shape::Fixed, 3},
    {14, Command::DoubleWidthOneLine, "double width for one line", Shape::Fixed, 2},
    {15, Command::Condensed, "condensed", Shape::Fixed, 2},
    {'M', Command::Elite, "12 cpi", Shape::Fixed, 2},
    {'P', Command::Pica, "10 cpi", Shape::Fixed, 2},
    {'4', Command::ItalicOn, "italic", Shape::Fixed, 2},
    {'5', Command::ItalicOff, "italic off", Shape::Fixed, 2},
    {'E', Command::EmphasizedOn, "emphasized", Shape::Fixed, 2},
    {'F', Command::EmphasizedOff, "emphasized off", Shape::Fixed, 2},
    {'G', Command::DoubleStrikeOn, "double strike", Shape::Fixed, 2},
    {'H', Command::DoubleStrikeOff, "double strike off", Shape::Fixed, 2},
    {'!', Command::MasterSelect, "mode select", Shape::Fixed, 3},
    {'W', Command::DoubleWidth, "double width", Shape::Fixed, 3},
    {'p', Command::Proportional, "proportional spacing", Shape::Fixed, 3},
    {'-', Command::Underline, "underline", Shape::Fixed, 3},
    {'l', Command::LeftMargin, "left margin", Shape::Fixed, 3},
    {'Q', Command::RightMargin, "right margin", Shape::Fixed, 3},
    {'$', Command::AbsolutePosition, "absolute position", Shape::Fixed, 4},
    {'\\', Command::RelativePosition, "relative position", Shape::Fixed, 4},

    {'T', Command::Ignored, "superscript and subscript off", Shape::Fixed, 2},
    {'8', Command::Ignored, "paper-out detection off", Shape::Fixed, 2},
    {'9', Command::Ignored, "paper-out detection on", Shape::Fixed, 2},
    {'<', Command::Ignored, "one-direction printing for one line", Shape::Fixed, 2},
    {'6', Command::Ignored, "codes 128-159 printable", Shape::Fixed, 2},
    {'7', Command::Ignored, "codes 128-159 as controls", Shape::Fixed, 2},
    {'R', Command::Ignored, "national character set", Shape::Fixed, 3},
    {'t', Command::Ignored, "character table", Shape::Fixed, 3},
    {'x', Command::Ignored, "letter quality", Shape::Fixed, 3},
    {'k', Command::Ignored, "letter-quality typeface", Shape::Fixed, 3},
    {'U', Command::Ignored, "one-direction printing", Shape::Fixed, 3},
    {'S', Command::Ignored, "superscript or subscript", Shape::Fixed, 3},
    {'/', Command::Ignored, "vertical tab channel", Shape::Fixed, 3},
    {'a', Command::Ignored, "justification", Shape::Fixed, 3},
    {'i', Command::Ignored, "immediate print", Shape::Fixed, 3},
    {'s', Command::Ignored, "half speed", Shape::Fixed, 3},
    {'r', Command::Ignored, "colour", Shape::Fixed, 3},
    {'I', Command::Ignored, "control codes printable", Shape::Fixed, 3},
    {'m', Command::Ignored, "graphic characters in codes 128-159", Shape::Fixed, 3},
    {'q', Command::Ignored, "outline or shadow", Shape::Fixed, 3},
    {'w', Command::Ignored, "double height", Shape::Fixed, 3},
    {'%', Command::Ignored, "downloaded character set", Shape::Fixed, 3},
    {'e', Command::Ignored, "tab unit", Shape::Fixed, 4},
    {'f', Command::Ignored, "skip", Shape::Fixed, 4},
    {':', Command::Ignored, "copy characters to download memory", Shape::Fixed, 5},
    {'D', Command::Ignored, "horizontal tab stops", Shape::UntilNul, 2},
    {'B', Command::Ignored, "vertical tab stops", Shape::UntilNul, 2},
    {'b', Command::Ignored, "vertical tab stops of a channel", Shape::UntilNul, 2},
    {'K', Command::Ignored, "single-density graphics", Shape::Graphics, 4},
    {'L', Command::Ignored, "double-density graphics", Shape::Graphics, 4},
    {'Y', Command::Ignored, "double-speed double-density graphics", Shape::Graphics, 4},
    {'Z', Command::Ignored, "quadruple-density graphics", Shape::Graphics, 4},
    {'*', Command::Ignored, "graphics", Shape::GraphicsMode, 5},
    {'^', Command::Ignored, "9-pin graphics", Shape::GraphicsMode, 5},
    {'&', Command::Ignored, "download characters", Shape::Download, 5},
};

constexpr Row unknown{0, Command::Unknown, "", Shape::Fixed, 2};

// The row of every code byte, found once at compile time.
constexpr std::array<Row, 256> byCode = [] {
    std::array<Row, 256> table{};
    table.fill(unknown);
    for (const Row& row : rows) table[row.code] = row;
    return table;
}();

constexpr const Row& rowOf(uint8_t code) { return byCode[code]; }

// Two rows for one code would leave one of them unreachable.
constexpr bool codesAreUnique() {
    for (size_t i = 0; i < std::size(rows); ++i) {
        for (size_t j = i + 1; j < std::size(rows); ++j) {
            if (rows[i].code == rows[j].code) return false;
        }
    }
    return true;
}
static_assert(codesAreUnique(), "one row per command code");

}  // namespace PrinterCommands
