// The console: the PC text screen with its print statements, and line entry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include "statement_place.h"

#include "host.h"
#include "print_item.h"

namespace Console {

constexpr uint8_t textAttribute = 7;
constexpr int textWindowRows = 24;

// The control bytes putChar acts on instead of showing their glyphs.
constexpr uint8_t bellCharacter = 7;
constexpr uint8_t tabCharacter = 9;
constexpr uint8_t lineFeed = 10;
constexpr uint8_t homeCharacter = 11;   // vertical tab: the cursor to row 1, column 1
constexpr uint8_t clearCharacter = 12;  // form feed: the screen cleared
constexpr uint8_t carriageReturn = 13;
constexpr uint8_t cursorRight = 28;
constexpr uint8_t cursorLeft = 29;
constexpr uint8_t cursorUp = 30;
constexpr uint8_t cursorDown = 31;

constexpr bool actsOnScreen(uint8_t c) {
    switch (c) {
    case bellCharacter:
    case tabCharacter:
    case lineFeed:
    case homeCharacter:
    case clearCharacter:
    case carriageReturn:
    case cursorRight:
    case cursorLeft:
    case cursorUp:
    case cursorDown: return true;
    default: return false;
    }
}

// Program-wide screen state.
extern int screenWidth;   // 40 or 80
extern int cursorRow;     // 1..25
extern int cursorColumn;  // 1..screenWidth + 1 (past-the-end after the last column)
extern bool keyLineShown;
extern Host::VideoState startMode;
extern bool screenUsed;

// Takes over the screen as the host shows it (program start).
void takeOver();

void print(std::span<const PrintItem> items, bool endsLine, StatementPlace where = StatementPlace::here());
void print(std::initializer_list<PrintItem> items, bool endsLine, StatementPlace where = StatementPlace::here());
// A print statement of one text that ends the line.
void printLine(std::string_view text, StatementPlace where = StatementPlace::here());
void clear(StatementPlace where = StatementPlace::here());
void locate(int row, int column, StatementPlace where = StatementPlace::here());
void setWidth(int columns, StatementPlace where = StatementPlace::here());
void putChar(uint8_t character);
// Shows the characters from the cursor on in one write, as putChar would one by one; none of
// them is one putChar acts on, and they fit on the cursor's row.
void showCharacters(std::span<const uint8_t> characters);
void lineEnd();
void restoreStartMode();
// Puts the host cursor on the console cursor's cell (the last column for the past-the-end
// state), so that host output such as an error report continues from there.
void handCursorToHost();
// Shows row 25 as the key line, or blank, after keyLineShown changed.
void drawKeyLine();

// Line entry: shows the prompt and "? ", reads one line with the editor, returns the answer.
Text inputText(std::string_view prompt, StatementPlace where = StatementPlace::here());
float inputNumber(std::string_view prompt, StatementPlace where = StatementPlace::here());
// The line editor; returns the typed line (0 to 255 bytes).
Text editLine();

}  // namespace Console
