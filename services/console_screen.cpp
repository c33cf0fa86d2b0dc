// The text screen: cell output, line ends, print statements, clearing, cursor, width.
#include <algorithm>
#include <array>
#include <cstdio>

#include "console.h"
#include "print_statement.h"
#include "run_error.h"

namespace Console {

// Keeps the console's own cursor in cursorRow and cursorColumn and draws through Host::writeCells,
// so the host's cursor moves only where a function sets it explicitly. A print statement runs
// through ScreenTarget into writeText, which writes one block or falls back to putChar for each
// byte. Rows advance and scroll in lineEnd. takeOver has to run first, because setWidth and
// restoreStartMode rely on the startMode it saves.
int screenWidth = 80;
int cursorRow = 1;
int cursorColumn = 1;
bool keyLineShown = false;
Host::VideoState startMode{80, false, 1, 1};
bool screenUsed = false;

namespace {

constexpr uint8_t blank = ' ';

// Writing in the last column leaves cursorColumn at screenWidth + 1; the row changes only when
// something more is written, so a full row followed by a line end leaves no empty row.
void writeCell(uint8_t character) {
    Host::writeCells(cursorRow, cursorColumn, &character, 1, textAttribute);
    ++cursorColumn;
}

// The cast matters where char is signed: bytes from 128 up would otherwise compare as negative and
// count as control bytes.
bool allPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 32; });
}

// Writes a text from the cursor: in one block when it is all printable and fits on the row.
void writeText(std::string_view text) {
    screenUsed = true;
    const int length = static_cast<int>(text.size());
    // At width 80, ten characters from column 71 end at 71 + 10 - 1 = 80 and fit, leaving the
    // cursor at 81. One more character from there gives 81 and goes through putChar, which wraps
    // first.
    if (cursorColumn + length - 1 <= screenWidth && allPrintable(text)) {
        Host::writeCells(cursorRow, cursorColumn, reinterpret_cast<const uint8_t*>(text.data()), length, textAttribute);
        cursorColumn += length;
        return;
    }
    for (char c : text) putChar(static_cast<uint8_t>(c));
}

struct ScreenTarget {
    // Zero-based, so it equals width() in the past-the-end state.
    static int column() { return cursorColumn - 1; }
    static int width() { return screenWidth; }
    // The qualification is needed: a plain writeText would name this member and call itself
    // without end. The same holds for lineEnd below.
    static void writeText(std::string_view text) { Console::writeText(text); }
    static void writeBlank() { putChar(blank); }
    static void lineEnd() { Console::lineEnd(); }
};

}  // namespace

void takeOver() {
    startMode = Host::readVideoState();
    screenWidth = startMode.columns;
    cursorRow = startMode.cursorRow;
    cursorColumn = startMode.cursorColumn;
    keyLineShown = false;
    screenUsed = false;
    // Row 25 lies outside the scrolling window, so the window moves up and output continues on row
    // 24 in the same column.
    if (cursorRow == Host::screenRows) {
        Host::scrollTextWindow(textAttribute);
        cursorRow = textWindowRows;
    }
    Host::setCursorShape(Host::CursorShape::Hidden);
}

void putChar(uint8_t c) {
    screenUsed = true;
    switch (c) {
    case carriageReturn:
    case lineFeed: lineEnd(); return;
    case bellCharacter: Host::bell(); return;
    case tabCharacter:
        // Writes at least one blank and stops at columns 9, 17 and so on: from column 8 one blank,
        // from column 9 eight.
        do putChar(blank);
        while ((cursorColumn - 1) % 8 != 0);
        return;
    case homeCharacter: cursorRow = cursorColumn = 1; return;
    case clearCharacter: clear(); return;
    case cursorRight:
        if (cursorColumn <= screenWidth) ++cursorColumn;
        return;
    case cursorLeft:
        if (cursorColumn > 1) --cursorColumn;
        return;
    case cursorUp:
        if (cursorRow > 1) --cursorRow;
        return;
    case cursorDown:
        // Row 25 is not reached this way, and a cursor already there stays.
        if (cursorRow < textWindowRows) ++cursorRow;
        return;
    default: break;
    }
    // The wrap put off by writeCell happens here, just before the next visible character.
    if (cursorColumn == screenWidth + 1) lineEnd();
    writeCell(c);
}

void showCharacters(std::span<const uint8_t> characters) {
    screenUsed = true;
    const int count = static_cast<int>(characters.size());
    Host::writeCells(cursorRow, cursorColumn, characters.data(), count, textAttribute);
    cursorColumn += count;
}

void lineEnd() {
    screenUsed = true;
    cursorColumn = 1;
    Host::noteLineEnd();
    // Also true on row 25, where locate may have put the cursor: the window scrolls and the cursor
    // returns to row 24.
    if (cursorRow >= textWindowRows) {
        Host::scrollTextWindow(textAttribute);
        cursorRow = textWindowRows;
    } else {
        ++cursorRow;
    }
}

void print(std::span<const PrintItem> items, bool endsLine, StatementPlace where) {
    RunError::enterStatement(where);
    PrintStatement::run<ScreenTarget>(items, endsLine);
    Host::presentScreen();
}

void print(std::initializer_list<PrintItem> items, bool endsLine, StatementPlace where) {
    print(std::span<const PrintItem>(items.begin(), items.size()), endsLine, where);
}

void printLine(std::string_view text, StatementPlace where) { print({PrintItem::ofText(text)}, true, where); }

void drawKeyLine() {
    std::array<uint8_t, 80> line;
    line.fill(blank);
    if (keyLineShown) {
        // Function key numbers, each followed by its (empty) text field and one blank.
        const int keys = screenWidth == 40 ? 5 : 10;
        int at = 0;
        for (int k = 1; k <= keys; ++k) {
            char number[3];
            int digits = std::snprintf(number, sizeof number, "%d", k);
            for (int i = 0; i < digits; ++i) line[static_cast<std::size_t>(at++)] = static_cast<uint8_t>(number[i]);
            // Each key takes 8 cells: 1 + 6 + 1 for one digit, 2 + 5 + 1 for "10". Five keys fill
            // 40 columns and ten fill 80.
            at += (digits == 2 ? 5 : 6) + 1;
        }
    }
    Host::writeCells(Host::screenRows, 1, line.data(), screenWidth, textAttribute);
}

void clear(StatementPlace where) {
    RunError::enterStatement(where);
    screenUsed = true;
    std::array<uint8_t, 80> blanks;
    blanks.fill(blank);
    for (int r = 1; r <= Host::screenRows; ++r) Host::writeCells(r, 1, blanks.data(), screenWidth, textAttribute);
    // The loop has blanked row 25 too, so the key line must be drawn again.
    if (keyLineShown) drawKeyLine();
    cursorRow = cursorColumn = 1;
    Host::setCursorPosition(1, 1);
    Host::presentScreen();
}

void locate(int row, int column, StatementPlace where) {
    RunError::enterStatement(where);
    // Row 25 can be addressed only while the key line does not occupy it.
    const int lastRow = keyLineShown ? textWindowRows : Host::screenRows;
    if (row < 1 || row > lastRow || column < 1 || column > screenWidth) RunError::raise(RunError::illegalFunctionCall);
    cursorRow = row;
    cursorColumn = column;
}

void setWidth(int columns, StatementPlace where) {
    RunError::enterStatement(where);
    // The current width returns before any check or clearing, so the screen keeps its contents.
    if (columns == screenWidth) return;
    const bool onlyEighty = startMode.monochrome;
    if ((columns != 40 && columns != 80) || (columns == 40 && onlyEighty))
        RunError::raise(RunError::illegalFunctionCall);
    screenUsed = true;
    Host::setTextMode(columns);
    screenWidth = columns;
    cursorRow = cursorColumn = 1;
    if (keyLineShown) drawKeyLine();
    Host::presentScreen();
}

void restoreStartMode() {
    // Setting a mode blanks every cell, so it is done only when the width differs; otherwise the
    // program's output stays visible.
    if (screenUsed && screenWidth != startMode.columns) {
        Host::setTextMode(startMode.columns);
        screenWidth = startMode.columns;
        cursorRow = cursorColumn = 1;
    }
    // The host cursor stays where the last output left it (after a report, after "*Break*").
    Host::setCursorShape(Host::CursorShape::HostDefault);
    Host::presentScreen();
}

void handCursorToHost() { Host::setCursorPosition(cursorRow, std::min(cursorColumn, screenWidth)); }

}  // namespace Console
