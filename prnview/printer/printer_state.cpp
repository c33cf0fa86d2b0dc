/*
 * Saves a printer in mid-stream as text and restores it, together with the glyphs on its current
 * sheet and a block of raw bytes. save and parse go through the same sections in the same order,
 * with the numbers driven by one table, and parse checks names and ranges as it reads. load hands
 * back either a whole state or a freshly started printer. linesFed, paperLines, warned, events and
 * warnings are not in the text and come back with their defaults.
 */
#include "printer_state.h"

#include <sstream>

#include "printer_commands.h"

namespace PrinterState {

namespace {

using Interpreter::Glyph;
using Interpreter::Printer;

// parse compares the whole first line, so changing this text makes load refuse states saved
// before.
constexpr const char* heading = "prnview printer state 1";
constexpr int64_t farthest = int64_t{1} << 50;  // paper positions: some 16 million miles
constexpr int32_t widest = 2 * Interpreter::printWidth;
constexpr size_t mostInk = 10'000'000;  // glyphs on one sheet
constexpr int64_t largestDrawnAhead = int64_t{1} << 28;

// A number the printer keeps, the values it can take, and where it is kept.
struct Field {
    const char* name;
    int64_t lowest;
    int64_t highest;
    int64_t (*get)(const Printer&);
    void (*set)(Printer&, int64_t);
};

// The member's own spelling becomes its name in the text, so renaming a member of Printer changes
// the format. The lambdas capture nothing, which lets them convert to the plain function pointers
// of Field.
#define PRINTER_FIELD(member, lowest, highest)                                               \
    Field {                                                                                  \
#member, lowest, highest, [](const Printer& p) { return static_cast<int64_t>(p.member); }, \
            [](Printer& p, int64_t v) { p.member = static_cast<decltype(p.member)>(v); } \
    }

// The order here is the order in the text. The highest values follow from the commands: 255 steps
// of 1/72 inch make a line spacing of 7650 units, and 127 such lines a form of 971550. The most
// data a graphics command announces is 65535 * 2 = 131070 bytes, well within the 1 << 20 for
// dataToSkip.
const Field fields[] = {
    PRINTER_FIELD(modes.elite, 0, 1),
    PRINTER_FIELD(modes.condensed, 0, 1),
    PRINTER_FIELD(modes.proportional, 0, 1),
    PRINTER_FIELD(modes.doubleWidth, 0, 1),
    PRINTER_FIELD(modes.doubleWidthOneLine, 0, 1),
    PRINTER_FIELD(modes.emphasized, 0, 1),
    PRINTER_FIELD(modes.doubleStrike, 0, 1),
    PRINTER_FIELD(modes.italic, 0, 1),
    PRINTER_FIELD(modes.underline, 0, 1),
    PRINTER_FIELD(lineSpacing, 0, 255 * Interpreter::unitsPerInch / 72),
    PRINTER_FIELD(leftMargin, 0, Interpreter::printWidth),
    PRINTER_FIELD(rightMargin, 0, Interpreter::printWidth),
    PRINTER_FIELD(formLength, 1, 127 * 255 * Interpreter::unitsPerInch / 72),
    PRINTER_FIELD(topOfForm, -farthest, farthest),
    PRINTER_FIELD(perforationSkip, 0, 127 * 255 * Interpreter::unitsPerInch / 72),
    PRINTER_FIELD(x, 0, widest),
    PRINTER_FIELD(position, 0, farthest),
    PRINTER_FIELD(sheet, 0, INT32_MAX - 1),
    PRINTER_FIELD(sheetHasGlyphs, 0, 1),
    PRINTER_FIELD(lineStartX, 0, widest),
    PRINTER_FIELD(sequenceOffset, 0, farthest),
    PRINTER_FIELD(dataToSkip, 0, 1 << 20),
    PRINTER_FIELD(offset, 0, farthest),
};

#undef PRINTER_FIELD

void write(std::ostringstream& out, const char* name, const std::vector<Glyph>& glyphs) {
    out << name << ' ' << glyphs.size() << '\n';
    for (const Glyph& g : glyphs) {
        // Without int{} a uint8_t would be written as a character and not as a number.
        out << int{g.code} << ' ' << g.sheet << ' ' << g.x << ' ' << g.y << ' ' << g.width << ' '
            << int{static_cast<uint8_t>(g.pitch)} << ' ' << int{g.styles} << '\n';
    }
}

bool number(std::istringstream& in, int64_t lowest, int64_t highest, int64_t& value) {
    return static_cast<bool>(in >> value) && value >= lowest && value <= highest;
}

// Glyphs on the sheet under the head, as the printer could have put them there.
bool read(std::istringstream& in, const char* name, size_t most, const Printer& p, std::vector<Glyph>& glyphs) {
    std::string word;
    int64_t count = 0;
    // The vector grows only as glyphs are really read, so a large count in a short text reserves
    // nothing.
    if (!(in >> word) || word != name || !number(in, 0, static_cast<int64_t>(most), count)) return false;
    glyphs.clear();
    for (int64_t i = 0; i < count; ++i) {
        int64_t v[7];
        // Needs p.sheet and p.sheetHeight in place, so the fields are parsed first. 31 is the five
        // Style bits together.
        const bool good =
            number(in, 0, 255, v[0]) && number(in, p.sheet, p.sheet, v[1]) && number(in, 0, widest, v[2]) &&
            number(in, 0, p.sheetHeight - 1, v[3]) && number(in, 1, widest, v[4]) &&
            number(in, 0, static_cast<int64_t>(Interpreter::Pitch::Proportional), v[5]) && number(in, 0, 31, v[6]);
        if (!good) return false;
        glyphs.push_back(Glyph{static_cast<uint8_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                               static_cast<int32_t>(v[3]), static_cast<int32_t>(v[4]),
                               static_cast<Interpreter::Pitch>(v[5]), static_cast<uint8_t>(v[6])});
    }
    return true;
}

bool parse(const std::string& text, Printer& p, std::vector<Glyph>& ink, std::string& drawnAhead) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != heading) return false;
    std::string word;
    int64_t value = 0;
    // The height must equal the one start has just set; a state from other paper is refused.
    if (!(in >> word) || word != "sheetHeight" || !number(in, p.sheetHeight, p.sheetHeight, value)) return false;
    for (const Field& f : fields) {
        if (!(in >> word) || word != f.name || !number(in, f.lowest, f.highest, value)) return false;
        f.set(p, value);
    }
    const int64_t sheetTop = int64_t{p.sheet} * p.sheetHeight;
    // The same rules the interpreter keeps: room between the margins, a skip shorter than the
    // form, and a head within the sheet that p.sheet names.
    const bool consistent = p.leftMargin < p.rightMargin && p.perforationSkip < p.formLength &&
                            p.position >= sheetTop && p.position < sheetTop + p.sheetHeight;
    if (!consistent) return false;
    int64_t length = 0;
    if (!(in >> word) || word != "sequence" || !number(in, 0, PrinterCommands::longestStopList, length)) return false;
    for (int64_t i = 0; i < length; ++i) {
        // feed takes a sequence that is not empty as one begun by ESC, so the first byte must be
        // 27.
        if (!number(in, i == 0 ? 27 : 0, i == 0 ? 27 : 255, value)) return false;
        p.sequence.push_back(static_cast<uint8_t>(value));
    }
    if (!read(in, "line", Interpreter::lineBufferSize, p, p.line) || !read(in, "ink", mostInk, p, ink)) return false;
    // get takes exactly one newline; skipping white space here could eat the first of the raw
    // bytes.
    if (!(in >> word) || word != "drawnAhead" || !number(in, 0, largestDrawnAhead, length) || in.get() != '\n') {
        return false;
    }
    drawnAhead.resize(static_cast<size_t>(length));
    // Read by length, since the bytes may hold newlines or the word "end" themselves. The closing
    // word shows that the text was not cut short.
    return in.read(drawnAhead.data(), length) && (in >> word) && word == "end";
}

}  // namespace

std::string save(const Printer& p, const std::vector<Glyph>& ink, const std::string& drawnAhead) {
    std::ostringstream out;
    out << heading << '\n' << "sheetHeight " << p.sheetHeight << '\n';
    for (const Field& f : fields) out << f.name << ' ' << f.get(p) << '\n';
    out << "sequence " << p.sequence.size();
    for (const uint8_t b : p.sequence) out << ' ' << int{b};
    out << '\n';
    write(out, "line", p.line);
    write(out, "ink", ink);
    out << "drawnAhead " << drawnAhead.size() << '\n' << drawnAhead << "\nend\n";
    return out.str();
}

bool load(const std::string& text, int32_t sheetHeight, Printer& p, std::vector<Glyph>& ink, std::string& drawnAhead) {
    // parse appends to p.sequence and leaves the unsaved members alone, so it needs a fresh
    // printer.
    Interpreter::start(p, sheetHeight);
    if (parse(text, p, ink, drawnAhead)) return true;
    // parse writes into p as it reads, so a failure can leave it half filled.
    Interpreter::start(p, sheetHeight);
    ink.clear();
    drawnAhead.clear();
    return false;
}

}  // namespace PrinterState
