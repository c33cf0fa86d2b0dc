/*
 * Turns a stream of printer bytes into placed glyphs, sheet ends and warnings, all held in one
 * Printer. start sets that Printer up, feed takes the bytes one at a time and finish closes the
 * stream. A byte is skipped as data, added to a pending escape sequence, run as a control code or
 * buffered as a character. Glyphs wait in the line buffer and become events when flushLine runs;
 * the paper feeds flush before they move, so that a sheet's glyphs come before its SheetEnd.
 */
#include "interpreter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "char_widths.h"
#include "printer_commands.h"

namespace Interpreter {

namespace {

using PrinterCommands::Command;
using PrinterCommands::Shape;

constexpr uint8_t esc = 27;
// 2160 divides evenly into each of these steps (270, 10, 30, 36 and 18 units), so nothing is
// rounded. Widths from CharWidths are added to the same head position, so its unitsPerInch must
// stay equal to this one.
constexpr int32_t eighthInch = unitsPerInch / 8;
constexpr int32_t unitsPer216 = unitsPerInch / 216;
constexpr int32_t unitsPer72 = unitsPerInch / 72;
constexpr int32_t unitsPer60 = unitsPerInch / 60;
constexpr int32_t unitsPer120 = unitsPerInch / 120;
constexpr int32_t tabColumns = 8;

constexpr std::array<const char*, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};

void appendNumber(std::string& text, int64_t n) {
    // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    text.append(digits, end);
}

void appendByteName(std::string& text, uint8_t b) {
    if (b < 32) text += controlNames[b];
    else if (b == 32) text += "SP";
    else if (b == 127) text += "DEL";
    else if (b > 127) appendNumber(text, b);
    else text += static_cast<char>(b);
}

// "ESC x (27 120)": the command by name, then every byte of it in decimal.
void describe(std::string& text, const uint8_t* bytes, size_t count) {
    appendByteName(text, bytes[0]);
    if (bytes[0] == esc && count > 1) {
        text += ' ';
        appendByteName(text, bytes[1]);
    }
    text += " (";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        appendNumber(text, bytes[i]);
    }
    text += ')';
}

// Whether these bytes (at most 7) are met for the first time; the text naming them is made
// only then, so that a stream of the same unknown byte costs nothing more.
bool firstTime(Printer& p, const uint8_t* bytes, size_t count) {
    // The count fills the top byte and the bytes the 56 bits below, so a single 0 and a pair of
    // zeros get different keys.
    uint64_t key = uint64_t{count} << 56;
    for (size_t i = 0; i < count && i < 7; ++i) key |= uint64_t{bytes[i]} << (8 * i);
    return p.warned.insert(key).second;
}

// "ignored: ", the kind, the bytes described, the command's name if it has one (may be
// empty), and where the bytes began: made in one string.
void warn(Printer& p, const char* kind, const uint8_t* bytes, size_t count, const char* name, int64_t at) {
    std::string warning;
    // A byte adds at most three digits and a space, hence 4 * count.
    warning.reserve(64 + 4 * count + std::strlen(kind) + std::strlen(name));
    warning += "ignored: ";
    warning += kind;
    describe(warning, bytes, count);
    if (*name != '\0') {
        warning += ' ';
        warning += name;
    }
    warning += " at offset ";
    appendNumber(warning, at);
    p.warnings.push_back(std::move(warning));
}

// ---- Geometry of the modes --------------------------------------------------------------

int32_t fixedPitchWidth(const Modes& m) {
    // Both flags together give 108 units, condensed alone 126, elite alone 180 and neither 216.
    if (m.condensed) return m.elite ? CharWidths::condensedElite : CharWidths::condensedPica;
    return m.elite ? CharWidths::elite : CharWidths::pica;
}

bool doubleWide(const Modes& m) { return m.doubleWidth || m.doubleWidthOneLine; }

// Margins and tab stops count in columns of the current pitch, without double width;
// proportional spacing counts in 10-cpi columns.
int32_t columnWidth(const Modes& m) { return m.proportional ? CharWidths::pica : fixedPitchWidth(m); }

uint8_t stylesOf(const Modes& m) {
    uint8_t s = 0;
    if (m.emphasized) s |= Style::emphasized;
    if (m.doubleStrike) s |= Style::doubleStrike;
    if (m.italic) s |= Style::italic;
    if (m.underline) s |= Style::underline;
    if (doubleWide(m)) s |= Style::doubleWidth;
    return s;
}

// ---- Paper movement ---------------------------------------------------------------------

int64_t sheetTop(const Printer& p) { return int64_t{p.sheet} * p.sheetHeight; }

// Rounds down where C++ division rounds towards zero, which matters once a reverse feed has pulled
// the paper above topOfForm. With the top of form at 1000, the paper at 500 and a form of 23760,
// the quotient is -1 and not 0, so formStartOf finds -22760, the start of the form that holds the
// position.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t formStartOf(const Printer& p, int64_t position) {
    return p.topOfForm + floorDiv(position - p.topOfForm, p.formLength) * p.formLength;
}

// Once the glyphs are events, CAN can no longer take them back. An empty buffer leaves
// sheetHasGlyphs alone, so feeding blank paper does not count as printing on the sheet.
void flushLine(Printer& p) {
    if (p.line.empty()) return;
    for (const Glyph& g : p.line) p.events.push_back(Event{EventKind::Glyph, g});
    p.line.clear();
    p.sheetHasGlyphs = true;
}

// The line must be flushed before this, because buffered glyphs already carry the old sheet and y.
// The loop lets one feed cross several sheets, as a form longer than a sheet can, with one
// SheetEnd for each sheet left behind. It needs a sheetHeight above zero to end.
void moveTo(Printer& p, int64_t target) {
    p.position = target;
    while (p.position >= sheetTop(p) + p.sheetHeight) {
        Glyph end{};
        end.sheet = p.sheet;
        p.events.push_back(Event{EventKind::SheetEnd, end});
        ++p.sheet;
        p.sheetHasGlyphs = false;
    }
}

void feedForward(Printer& p, int64_t distance) {
    flushLine(p);
    int64_t target = p.position + distance;
    // A target in the last perforationSkip units of a form goes on to the top of the next. With a
    // form of 23760 and a skip of 2160, a feed to 21600 lands on 23760, while 21599 stays.
    if (p.perforationSkip > 0) {
        const int64_t form = formStartOf(p, target);
        if (target - form >= p.formLength - p.perforationSkip) target = form + p.formLength;
    }
    moveTo(p, target);
}

// The paper can be pulled back within the sheet under the head, not past its top edge:
// the sheets before it have left the printer.
void feedReverse(Printer& p, int64_t distance) {
    flushLine(p);
    p.position = std::max(p.position - distance, sheetTop(p));
}

void formFeed(Printer& p) {
    flushLine(p);
    // From the exact top of a form this still feeds a whole form, since formStartOf then returns
    // the position itself.
    moveTo(p, formStartOf(p, p.position) + p.formLength);
}

void endLineModes(Printer& p) { p.modes.doubleWidthOneLine = false; }

// The paper stays put, so what follows prints over the same line, without one-line double width.
void carriageReturn(Printer& p) {
    flushLine(p);
    p.x = p.leftMargin;
    endLineModes(p);
}

// LF, VT and FF print the line buffer; the next line starts at the left margin.
void lineFeed(Printer& p) {
    carriageReturn(p);
    feedForward(p, p.lineSpacing);
    // Counted even with a line spacing of 0, where the paper stays still: paperLines limits feeds,
    // not distance.
    ++p.linesFed;
}

void setLeftMargin(Printer& p, int32_t margin) {
    // Tested before the margin changes: a head resting at the old margin with nothing buffered
    // follows the new one, even to the left. In mid-line it moves only when the new margin lies to
    // its right.
    const bool atLineStart = p.line.empty() && p.x == p.leftMargin;
    p.leftMargin = margin;
    if (atLineStart || p.x < margin) p.x = margin;
}

// ---- Characters -------------------------------------------------------------------------

void printCharacter(Printer& p, uint8_t code) {
    int32_t width = advanceOf(p.modes, code);
    // At the left margin a character too wide for the line prints anyway, since a feed would gain
    // it no room. The feed can end one-line double width, so the advance is measured again: a pica
    // character that took 432 units then takes 216.
    if (p.x + width > p.rightMargin && p.x > p.leftMargin) {
        lineFeed(p);
        width = advanceOf(p.modes, code);
    }
    if (p.line.empty()) p.lineStartX = p.x;
    // The glyph keeps its own place, pitch and styles, so later mode changes on the line do not
    // alter it.
    p.line.push_back(Glyph{code, p.sheet, p.x, static_cast<int32_t>(p.position - sheetTop(p)), width, pitchOf(p.modes),
                           stylesOf(p.modes)});
    p.x += width;
    if (p.line.size() >= lineBufferSize) flushLine(p);
}

void backspace(Printer& p) {
    // Steps back by the last buffered character's own advance, whatever the pitch is now; with an
    // empty buffer a space in the current modes sets the step. The glyph stays in the buffer, so
    // the next one strikes over it.
    const int32_t step = p.line.empty() ? advanceOf(p.modes, ' ') : p.line.back().width;
    p.x = std::max(p.x - step, p.leftMargin);
}

void horizontalTab(Printer& p) {
    const int32_t stop = columnWidth(p.modes) * tabColumns * (doubleWide(p.modes) ? 2 : 1);
    // A head exactly on a stop goes on to the next. In pica the stops are 1728 units apart, so
    // with no left margin both 1728 and 2000 lead to 3456. A stop beyond the right margin leaves
    // the head where it is.
    const int32_t next = p.leftMargin + ((p.x - p.leftMargin) / stop + 1) * stop;
    if (next <= p.rightMargin) p.x = next;
}

void cancelLine(Printer& p) {
    // Goes back to where the first buffered character began, which after a tab is not the left
    // margin. With an empty buffer lineStartX is out of date, so the head stays.
    if (!p.line.empty()) p.x = p.lineStartX;
    p.line.clear();
}

void control(Printer& p, uint8_t b, int64_t at) {
    switch (b) {
    case 8: backspace(p); break;
    case 9: horizontalTab(p); break;
    case 10:
    case 11: lineFeed(p); break;
    case 12:
        carriageReturn(p);
        formFeed(p);
        // A form feed uses up one line of paperLines, however far the paper moves.
        ++p.linesFed;
        break;
    case 13: carriageReturn(p); break;
    case 14: p.modes.doubleWidthOneLine = true; break;
    case 15: p.modes.condensed = true; break;
    case 18: p.modes.condensed = false; break;
    case 20: p.modes.doubleWidthOneLine = false; break;
    case 24: cancelLine(p); break;
    default:
        if (firstTime(p, &b, 1)) warn(p, "", &b, 1, "", at);
        break;
    }
}

// ---- Escape sequences -------------------------------------------------------------------

// 0 and 1 as bytes or as the digits "0" and "1"; -1 for anything else.
int onOff(uint8_t b) {
    if (b == 0 || b == '0') return 0;
    if (b == 1 || b == '1') return 1;
    return -1;
}

// Prints the buffered line rather than dropping it, then restores the settings one by one.
// Assigning a new Printer would not do: execute still holds a reference to p.sequence, and the
// paper position, stream offset and waiting events must survive.
void resetPrinter(Printer& p) {
    carriageReturn(p);
    p.modes = Modes{};
    p.lineSpacing = sixthInch;
    p.leftMargin = 0;
    p.rightMargin = printWidth;
    p.formLength = p.sheetHeight;
    p.topOfForm = p.position;
    p.perforationSkip = 0;
    p.x = 0;
}

// Every bit sets or clears its mode: n = 40 (8 + 32) turns on emphasized and double width and
// clears the other six. One-line double width is left as it is.
void masterSelect(Modes& m, uint8_t n) {
    m.elite = (n & 1) != 0;
    m.proportional = (n & 2) != 0;
    m.condensed = (n & 4) != 0;
    m.emphasized = (n & 8) != 0;
    m.doubleStrike = (n & 16) != 0;
    m.doubleWidth = (n & 32) != 0;
    m.italic = (n & 64) != 0;
    m.underline = (n & 128) != 0;
}

// Runs a complete command; false when the printer would ignore it (unknown, not drawn by
// this printer, or a parameter out of range).
bool execute(Printer& p, Command command, const std::vector<uint8_t>& s) {
    Modes& m = p.modes;
    // Two-byte commands get n = 0. Cases that read s[3] rely on escapeByte having waited for that
    // byte.
    const uint8_t n = s.size() > 2 ? s[2] : 0;
    switch (command) {
    case Command::Unknown:
    case Command::Ignored: return false;
    case Command::Reset: resetPrinter(p); return true;
    case Command::PageLength: {
        // Lines become units at the spacing in force now, and a later spacing change leaves the
        // form alone. 66 lines of 360 units and 27 67 0 11 both give 23760. s[3] is read only when
        // n is 0, the case in which it was received.
        const int32_t length = n != 0 ? n * p.lineSpacing : s[3] * unitsPerInch;
        if ((n == 0 && (s[3] == 0 || s[3] > 22)) || (n > 127)) return false;
        if (length == 0) return false;  // lines of no height make no page
        p.formLength = length;
        p.topOfForm = p.position;
        p.perforationSkip = 0;
        return true;
    }
    case Command::PerforationSkip: {
        const int32_t skip = n * p.lineSpacing;
        // With a skip as long as the form, every forward feed would land in the skipped part.
        if (n == 0 || n > 127 || skip >= p.formLength) return false;
        p.perforationSkip = skip;
        return true;
    }
    case Command::PerforationSkipOff: p.perforationSkip = 0; return true;
    case Command::EighthInchSpacing: p.lineSpacing = eighthInch; return true;
    case Command::SevenSeventySecondSpacing: p.lineSpacing = 7 * unitsPer72; return true;
    case Command::SixthInchSpacing: p.lineSpacing = sixthInch; return true;
    case Command::Spacing216: p.lineSpacing = n * unitsPer216; return true;
    case Command::Spacing72: p.lineSpacing = n * unitsPer72; return true;
    case Command::FeedForward: feedForward(p, n * unitsPer216); return true;
    case Command::FeedBack: feedReverse(p, n * unitsPer216); return true;
    case Command::DoubleWidthOneLine: m.doubleWidthOneLine = true; return true;
    case Command::Condensed: m.condensed = true; return true;
    case Command::Elite: m.elite = true; return true;
    case Command::Pica: m.elite = false; return true;
    case Command::ItalicOn: m.italic = true; return true;
    case Command::ItalicOff: m.italic = false; return true;
    case Command::EmphasizedOn: m.emphasized = true; return true;
    case Command::EmphasizedOff: m.emphasized = false; return true;
    case Command::DoubleStrikeOn: m.doubleStrike = true; return true;
    case Command::DoubleStrikeOff: m.doubleStrike = false; return true;
    case Command::MasterSelect: masterSelect(m, n); return true;
    case Command::DoubleWidth: {
        const int on = onOff(n);
        if (on < 0) return false;
        m.doubleWidth = on == 1;
        // 27 87 0 also ends double width that was begun for one line.
        if (on == 0) m.doubleWidthOneLine = false;
        return true;
    }
    case Command::Proportional: {
        const int on = onOff(n);
        if (on < 0) return false;
        m.proportional = on == 1;
        return true;
    }
    case Command::Underline: {
        const int on = onOff(n);
        if (on < 0) return false;
        m.underline = on == 1;
        return true;
    }
    case Command::LeftMargin: {
        const int32_t margin = n * columnWidth(m);
        // Both margin commands keep at least one column of the current pitch between the margins.
        // In pica with the right margin at 17280, n = 79 (17064 units) is the last value accepted.
        if (margin + columnWidth(m) > p.rightMargin) return false;
        setLeftMargin(p, margin);
        return true;
    }
    case Command::RightMargin: {
        const int32_t margin = n * columnWidth(m);
        if (margin > printWidth || margin < p.leftMargin + columnWidth(m)) return false;
        p.rightMargin = margin;
        return true;
    }
    case Command::AbsolutePosition: {
        // Low byte first: 44 and 1 make 300 steps of 36 units, 10800 units or 5 inches from the
        // left margin. Only the head moves; the line buffer is kept.
        const int32_t target = p.leftMargin + (s[2] + 256 * s[3]) * unitsPer60;
        if (target > p.rightMargin) return false;
        p.x = target;
        return true;
    }
    case Command::RelativePosition: {
        // The 16 bits are signed: 246 and 255 make 0xFFF6, or -10, a move of 180 units to the
        // left.
        const auto steps = static_cast<int16_t>(s[2] | (s[3] << 8));
        const int32_t target = p.x + steps * unitsPer120;
        if (target < p.leftMargin || target > p.rightMargin) return false;
        p.x = target;
        return true;
    }
    }
    return false;
}

// Called with each new byte of an escape sequence; runs the command once it is whole.
void escapeByte(Printer& p) {
    const std::vector<uint8_t>& s = p.sequence;
    if (s.size() < 2) return;
    const PrinterCommands::Row& row = PrinterCommands::rowOf(s[1]);
    size_t data = 0;
    switch (row.shape) {
    case Shape::Fixed:
        if (s.size() < row.length) return;
        break;
    case Shape::PageLength:
        if (s.size() < 3 || (s[2] == 0 && s.size() < 4)) return;
        break;
    case Shape::UntilNul:
        // The list also ends at its longest length, so that a missing NUL cannot swallow the rest
        // of the stream.
        if (s.size() < 3 || (s.back() != 0 && s.size() < PrinterCommands::longestStopList)) return;
        break;
    case Shape::Graphics:
        if (s.size() < row.length) return;
        data = size_t{s[2]} + 256 * size_t{s[3]};
        break;
    case Shape::GraphicsMode:
        if (s.size() < row.length) return;
        data = (size_t{s[3]} + 256 * size_t{s[4]}) * (s[1] == '^' ? 2 : 1);
        break;
    case Shape::Download:
        if (s.size() < row.length) return;
        // Characters 65 to 66 bring 2 * 12 = 24 bytes. A last character below the first brings
        // none; without this test the unsigned subtraction would wrap.
        if (s[4] >= s[3]) data = (size_t{s[4]} - s[3] + 1) * PrinterCommands::downloadedCharacterBytes;
        break;
    }
    // A command with data is named by its first two bytes: the rest is not worth listing.
    const size_t shown = row.shape == Shape::Fixed || row.shape == Shape::PageLength ? s.size() : 2;
    // execute stands first because the command must run each time it comes; firstTime then records
    // only the refused ones.
    if (!execute(p, row.command, s) && firstTime(p, s.data(), shown)) {
        warn(p, "", s.data(), shown, row.name, p.sequenceOffset);
    }
    // Set for refused commands too, since their data must still leave the stream. s refers to
    // p.sequence, so clearing it comes last.
    p.dataToSkip = data;
    p.sequence.clear();
}

}  // namespace

// Proportional overrides condensed and elite, the same precedence that advanceOf uses; the two
// must agree.
Pitch pitchOf(const Modes& m) {
    if (m.proportional) return Pitch::Proportional;
    if (m.condensed) return m.elite ? Pitch::CondensedElite : Pitch::CondensedPica;
    return m.elite ? Pitch::Elite : Pitch::Pica;
}

int32_t advanceOf(const Modes& m, uint8_t code) {
    const int32_t width = m.proportional ? CharWidths::proportional(code) : fixedPitchWidth(m);
    return doubleWide(m) ? 2 * width : width;
}

// Drops all earlier state, waiting events and warnings included, and puts paperLines back to -1,
// so a paper limit has to be set after this call.
void start(Printer& p, int32_t sheetHeight) {
    p = Printer{};
    p.sheetHeight = sheetHeight;
    p.formLength = sheetHeight;
}

size_t feed(Printer& p, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Checked before each byte, so the byte at i is neither taken nor counted in offset and
        // can be offered again.
        if (outOfPaper(p)) return i;
        const uint8_t b = bytes[i];
        const int64_t at = p.offset++;
        // Inside skipped data or a pending sequence a 27 or a 10 has no meaning of its own, so
        // both states are tested before the control codes.
        if (p.dataToSkip > 0) {
            --p.dataToSkip;
        } else if (!p.sequence.empty()) {
            p.sequence.push_back(b);
            escapeByte(p);
        } else if (b == esc) {
            p.sequence.push_back(b);
            p.sequenceOffset = at;
        } else if (b < 32 || b == 127) {
            control(p, b, at);
        } else {
            printCharacter(p, b);
        }
    }
    return count;
}

int32_t finish(Printer& p) {
    if (!p.sequence.empty()) {
        const char* name = p.sequence.size() > 1 ? PrinterCommands::rowOf(p.sequence[1]).name : "";
        warn(p, "incomplete ", p.sequence.data(), p.sequence.size(), name, p.sequenceOffset);
        p.sequence.clear();
    }
    flushLine(p);
    // Relies on the flush above, which may set sheetHasGlyphs. An empty stream gives 0. The last
    // sheet gets no SheetEnd here; the caller learns of it from the count.
    const bool untouched = !p.sheetHasGlyphs && p.position == sheetTop(p);
    return untouched ? p.sheet : p.sheet + 1;
}

}  // namespace Interpreter
