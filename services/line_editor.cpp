// The line editor of line entry: the key table, and the typed line kept on the screen
// over as many rows as it needs, scrolling the text window when it grows at the bottom.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "console.h"
#include "line_editor_probe.h"
#include "run_error.h"

namespace LineEditorProbe {
void (*afterKey)(const View& view) = nullptr;
}

namespace Console {

namespace {

constexpr std::size_t maxLineLength = 255;
constexpr std::size_t maxGroup = 16;
constexpr uint8_t blank = ' ';
// The line's cells (the text and the cell after it) from any start column of a 40-column row.
constexpr int maxLineRows = (39 + static_cast<int>(maxLineLength) + 1 + 39) / 40;

enum class Action : uint8_t {
    Type,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    DeleteToEnd,
    DeleteLine,
    SwitchInsert,
    Tab,
    SwitchKeyLine,
    Break,
    Ignore,
    Beep,
    EndOfInput,
};

struct KeyRule {
    Action action;
    bool endsInsert;  // insertMode is set false before the key acts
};

constexpr KeyRule typed{Action::Type, false};
constexpr KeyRule beep{Action::Beep, false};

// Characters 0 to 31 as Ctrl plus a key; every character from 32 on is typed.
constexpr std::array<KeyRule, 32> controlRules{{
    beep,                            // 0  Ctrl-2
    typed,                           // 1
    {Action::WordLeft, true},        // 2  Ctrl-B
    {Action::Break, true},           // 3  Ctrl-C
    typed,                           // 4
    {Action::DeleteToEnd, true},     // 5  Ctrl-E
    {Action::WordRight, true},       // 6  Ctrl-F
    beep,                            // 7  Ctrl-G
    {Action::Backspace, false},      // 8  Ctrl-H
    {Action::Tab, false},            // 9  Ctrl-I
    {Action::Ignore, true},          // 10 Ctrl-J
    {Action::Home, true},            // 11 Ctrl-K
    beep,                            // 12 Ctrl-L
    {Action::Enter, true},           // 13 Ctrl-M
    {Action::End, true},             // 14 Ctrl-N
    typed,                           // 15
    typed,                           // 16
    typed,                           // 17
    {Action::SwitchInsert, false},   // 18 Ctrl-R
    typed,                           // 19
    {Action::SwitchKeyLine, false},  // 20 Ctrl-T
    {Action::DeleteLine, true},      // 21 Ctrl-U
    typed,                           // 22
    typed,                           // 23
    typed,                           // 24
    typed,                           // 25
    typed,                           // 26
    {Action::DeleteLine, true},      // 27 Esc
    {Action::Right, true},           // 28 Ctrl-backslash
    {Action::Left, true},            // 29 Ctrl-]
    beep,                            // 30 Ctrl-^
    beep,                            // 31 Ctrl-_
}};

// The line holds typed characters only, and putChar acts on none of them: a row of the line
// goes to the screen in one write as it stands.
static_assert([] {
    for (int c = 0; c < 256; ++c) {
        const bool typedCharacter =
            c >= static_cast<int>(controlRules.size()) || controlRules[c].action == Action::Type;
        if (typedCharacter && actsOnScreen(static_cast<uint8_t>(c))) return false;
    }
    return true;
}());

KeyRule ruleFor(Host::Key key) {
    using Host::NamedKey;
    switch (key.name) {
    case NamedKey::None: return key.character < controlRules.size() ? controlRules[key.character] : typed;
    case NamedKey::Backspace: return {Action::Backspace, false};
    case NamedKey::Delete: return {Action::Delete, false};
    case NamedKey::Insert: return {Action::SwitchInsert, false};
    case NamedKey::Left: return {Action::Left, true};
    case NamedKey::Right: return {Action::Right, true};
    case NamedKey::Home: return {Action::Home, true};
    case NamedKey::End: return {Action::End, true};
    case NamedKey::CtrlLeft: return {Action::WordLeft, true};
    case NamedKey::CtrlRight: return {Action::WordRight, true};
    case NamedKey::CtrlEnd: return {Action::DeleteToEnd, true};
    case NamedKey::CtrlBreak: return {Action::Break, true};
    case NamedKey::Function: return {Action::Ignore, false};
    case NamedKey::EndOfInput: return {Action::EndOfInput, false};
    default: return beep;  // arrows up and down, page keys, Ctrl-Home, Shift-Tab, Alt, ...
    }
}

bool isWordCharacter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ---- The line and where it stands --------------------------------------------------

Text lineBuffer;
std::size_t position = 0;
bool insertMode = false;

int startColumn = 1;
// Screen row of each row of the line shown so far. A line end below row 23 scrolls the
// text window, which moves every shown row of the window up by one (row 25 stays).
std::array<int, maxLineRows> rowOf{};
int rowsShown = 0;
// Cells from the line's start that may still show text; the screen is blank after them.
std::size_t textShown = 0;

std::size_t length() { return lineBuffer.size(); }

int linearCell(std::size_t index) { return startColumn - 1 + static_cast<int>(index); }
int lineRowOf(std::size_t index) { return linearCell(index) / screenWidth; }
int columnOf(std::size_t index) { return linearCell(index) % screenWidth + 1; }

// Writes one cell of the line through the console's character output. The first cell of a
// row not yet shown is written from the past-the-end state of the row above, so that the
// console's own line end (and scroll) brings the row in.
void writeAt(std::size_t index, uint8_t c) {
    const int lineRow = lineRowOf(index);
    if (lineRow < rowsShown) {
        cursorRow = rowOf[static_cast<std::size_t>(lineRow)];
        cursorColumn = columnOf(index);
        if (cursorRow >= 1) putChar(c);
        return;
    }
    const int above = rowOf[static_cast<std::size_t>(lineRow - 1)];
    cursorRow = above;
    cursorColumn = screenWidth + 1;
    putChar(c);
    if (cursorRow != above + 1) {
        for (int r = 0; r < rowsShown; ++r) {
            int& row = rowOf[static_cast<std::size_t>(r)];
            if (row <= textWindowRows) --row;
        }
    }
    rowOf[static_cast<std::size_t>(lineRow)] = cursorRow;
    ++rowsShown;
}

uint8_t shownAt(std::size_t index) { return index < length() ? static_cast<uint8_t>(lineBuffer[index]) : blank; }

// Rewrites cells [from, to), the text where there is text and blanks after it: the cells of a
// shown row in one write, the first cell of a row not yet shown on its own, to bring it in.
void redraw(std::size_t from, std::size_t to) {
    std::array<uint8_t, 80> cells;
    for (std::size_t i = from; i < to;) {
        const int lineRow = lineRowOf(i);
        if (lineRow >= rowsShown) {
            writeAt(i, shownAt(i));
            ++i;
            continue;
        }
        const auto rowEnd = std::min(to, static_cast<std::size_t>((lineRow + 1) * screenWidth - (startColumn - 1)));
        const std::size_t count = rowEnd - i;
        const std::size_t text = i < length() ? std::min(rowEnd, length()) - i : 0;
        std::memcpy(cells.data(), lineBuffer.data() + i, text);
        std::memset(cells.data() + text, blank, count - text);
        cursorRow = rowOf[static_cast<std::size_t>(lineRow)];
        if (cursorRow >= 1) {
            cursorColumn = columnOf(i);
            showCharacters(std::span<const uint8_t>(cells.data(), count));
        } else {
            cursorColumn = columnOf(rowEnd - 1);  // a row scrolled off the top is left as it is
        }
        i = rowEnd;
    }
}

// Rewrites from the first changed cell to the end of what the screen may still show.
void redrawFrom(std::size_t from) {
    redraw(from, std::max(length(), textShown));
    textShown = length();
}

// Puts the console cursor on the cell of the editing position, bringing in its row first
// when the position has just passed the last column.
void placeCursor() {
    const int lineRow = lineRowOf(position);
    if (lineRow >= rowsShown) writeAt(position, shownAt(position));
    cursorRow = rowOf[static_cast<std::size_t>(lineRow)];
    cursorColumn = columnOf(position);
}

void report() {
    if (LineEditorProbe::afterKey) LineEditorProbe::afterKey({lineBuffer, position, insertMode, rowOf[0], startColumn});
}

// ---- Keys ----------------------------------------------------------------------------

Host::Key waitForKey() {
    Host::setCursorPosition(cursorRow, cursorColumn);
    Host::setCursorShape(insertMode ? Host::CursorShape::Block : Host::CursorShape::Underline);
    Host::presentScreen();
    const Host::Key key = Host::readKey();
    Host::setCursorShape(Host::CursorShape::Hidden);
    return key;
}

bool isTyped(Host::Key key) { return ruleFor(key).action == Action::Type; }

// Puts characters in at the editing position, each refused with a beep when it would
// make the line too long; redraws once for all of them. In overwrite mode they first take
// the places of the text after the editing position; the rest make the line longer.
void typeCharacters(std::span<const uint8_t> characters) {
    const std::size_t first = position;
    const auto* next = reinterpret_cast<const char*>(characters.data());
    std::size_t rest = characters.size();
    const std::size_t over = insertMode ? 0 : std::min(rest, length() - position);
    if (over > 0) lineBuffer.replace(position, over, next, over);
    position += over;
    next += over;
    rest -= over;
    const std::size_t added = std::min(rest, maxLineLength - std::min(length(), maxLineLength));
    if (added > 0) lineBuffer.insert(position, next, added);
    position += added;
    for (std::size_t refused = rest - added; refused > 0; --refused) Host::bell();
    if (position == first) return;
    if (added > 0) redrawFrom(first);
    else redraw(first, position);
}

// Takes the typed characters that already wait behind the first, up to a group of 16;
// returns the first waiting key that is not a typed character.
std::optional<Host::Key> typeGroup(Host::Key first) {
    std::array<uint8_t, maxGroup> group;
    std::size_t count = 0;
    group[count++] = first.character;
    std::optional<Host::Key> other;
    while (count < maxGroup && Host::keyWaiting()) {
        const Host::Key key = Host::readKey();
        if (!isTyped(key)) {
            other = key;
            break;
        }
        group[count++] = key.character;
    }
    typeCharacters(std::span<const uint8_t>(group.data(), count));
    return other;
}

void typeTab() {
    const std::size_t count = 8 - position % 8;
    const std::size_t newLength = insertMode ? length() + count : std::max(length(), position + count);
    if (newLength > maxLineLength) {
        Host::bell();
        return;
    }
    std::array<uint8_t, 8> blanks;
    blanks.fill(blank);
    typeCharacters(std::span<const uint8_t>(blanks.data(), count));
}

void erase(std::size_t at, std::size_t count) {
    lineBuffer.erase(at, count);
    redrawFrom(at);
}

void moveWordLeft() {
    std::size_t i = position;
    while (i > 0 && !isWordCharacter(static_cast<uint8_t>(lineBuffer[i - 1]))) --i;
    while (i > 0 && isWordCharacter(static_cast<uint8_t>(lineBuffer[i - 1]))) --i;
    position = i;
}

void moveWordRight() {
    std::size_t i = position;
    while (i < length() && isWordCharacter(static_cast<uint8_t>(lineBuffer[i]))) ++i;
    while (i < length() && !isWordCharacter(static_cast<uint8_t>(lineBuffer[i]))) ++i;
    position = i;
}

// The break key: the console cursor goes to the end of the text, the host cursor stays on
// the cell of the editing position, where the break end writes its message.
[[noreturn]] void breakLine() {
    const std::size_t atKey = position;
    position = length();
    placeCursor();
    Host::setCursorPosition(rowOf[static_cast<std::size_t>(lineRowOf(atKey))], columnOf(atKey));
    RunError::raise(RunError::breakMark);
}

[[noreturn]] void inputEnded() {
    position = length();
    placeCursor();
    RunError::raise(RunError::inputPastEnd);
}

void begin() {
    lineBuffer.clear();
    position = 0;
    insertMode = false;
    textShown = 0;
    if (cursorColumn == screenWidth + 1) {
        putChar(blank);
        cursorColumn = 1;
    }
    startColumn = cursorColumn;
    rowOf[0] = cursorRow;
    rowsShown = 1;
}

}  // namespace

Text editLine() {
    begin();
    report();
    std::optional<Host::Key> pending;
    for (;;) {
        Host::Key key;
        if (pending) {
            key = *pending;
            pending.reset();
        } else {
            key = waitForKey();
        }
        const KeyRule rule = ruleFor(key);
        if (rule.endsInsert) insertMode = false;
        switch (rule.action) {
        case Action::Type: pending = typeGroup(key); break;
        case Action::Enter: Host::presentScreen(); return lineBuffer;
        case Action::Backspace:
            if (position > 0) {
                --position;
                erase(position, 1);
            } else if (length() > 0) {
                erase(0, 1);
            }
            break;
        case Action::Delete:
            if (position < length()) erase(position, 1);
            break;
        case Action::Left:
            if (position > 0) --position;
            break;
        case Action::Right:
            if (position < length()) {
                ++position;
            } else {
                const uint8_t space = blank;
                typeCharacters(std::span<const uint8_t>(&space, 1));
            }
            break;
        case Action::Home: position = 0; break;
        case Action::End: position = length(); break;
        case Action::WordLeft: moveWordLeft(); break;
        case Action::WordRight: moveWordRight(); break;
        case Action::DeleteToEnd:
            if (position < length()) erase(position, length() - position);
            break;
        case Action::DeleteLine:
            position = 0;
            erase(0, length());
            break;
        case Action::SwitchInsert: insertMode = !insertMode; break;
        case Action::Tab: typeTab(); break;
        case Action::SwitchKeyLine:
            keyLineShown = !keyLineShown;
            drawKeyLine();
            break;
        case Action::Break: breakLine();
        case Action::Ignore: break;
        case Action::Beep: Host::bell(); break;
        case Action::EndOfInput: inputEnded();
        }
        placeCursor();
        report();
        // A key taken from the group's look-ahead is handled without a wait; this key ends here.
        if (pending) Host::presentScreen();
    }
}

}  // namespace Console
