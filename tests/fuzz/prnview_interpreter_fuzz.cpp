// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS prnview_interpreter_fuzz.
//
// Any byte stream into prnview's printer. The first byte chooses the sheet height, the
// second where the stream is cut into pieces (a missing byte counts as 0). Checks:
// - the events and warnings are the same however the stream is cut;
// - every glyph lands on the sheet under the head, inside the sheet and the carriage;
// - sheets end in order, one at a time;
// - what the printer holds stays bounded: the line buffer, the escape sequence being read,
//   and the events of one piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interpreter.h"
#include "reused_printer.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// Longest escape sequence the printer collects: a list of 32 stops and its NUL.
constexpr size_t longestSequence = 34;

// What the printer holds after a piece of the given number of bytes.
void checkBounds(const Interpreter::Printer& printer, size_t count) {
    check(printer.line.size() < Interpreter::lineBufferSize);
    check(printer.sequence.size() <= longestSequence);
    // A byte prints at most a full line buffer, or ends a few dozen sheets (a form feed
    // with a page length of 22 inches on one-inch sheets).
    check(printer.events.size() <= count * (Interpreter::lineBufferSize + 32));
}

bool sameEvent(const Interpreter::Event& a, const Interpreter::Event& b) {
    if (a.kind != b.kind || a.glyph.sheet != b.glyph.sheet) return false;
    return a.kind != Interpreter::EventKind::Glyph || a.glyph == b.glyph;
}

// The stream printed whole: all its events and warnings stay in the printer.
int32_t printWhole(Interpreter::Printer& printer, const uint8_t* data, size_t size, int32_t sheetHeight) {
    ReusedPrinter::restart(printer, sheetHeight);
    if (size > 0) {
        Interpreter::feed(printer, data, size);
        checkBounds(printer, size);
    }
    return Interpreter::finish(printer);
}

// Where the stream cut into pieces has got to in the events and warnings of the whole.
struct Compared {
    size_t events = 0;
    size_t warnings = 0;
};

// The printer's new events and warnings must be the next ones of the whole stream; they
// are compared as they come instead of being collected, and then dropped.
void compareNew(Interpreter::Printer& printer, const Interpreter::Printer& whole, Compared& at) {
    check(printer.events.size() <= whole.events.size() - at.events);
    for (const Interpreter::Event& e : printer.events) check(sameEvent(e, whole.events[at.events++]));
    check(printer.warnings.size() <= whole.warnings.size() - at.warnings);
    for (const std::string& w : printer.warnings) check(w == whole.warnings[at.warnings++]);
    printer.events.clear();
    printer.warnings.clear();
}

void printCut(const uint8_t* data, size_t size, int32_t sheetHeight, size_t piece, const Interpreter::Printer& whole,
              int32_t wholeSheets) {
    static Interpreter::Printer printer;
    ReusedPrinter::restart(printer, sheetHeight);
    Compared at;
    for (size_t offset = 0; offset < size; offset += piece) {
        const size_t count = std::min(piece, size - offset);
        Interpreter::feed(printer, data + offset, count);
        checkBounds(printer, count);
        compareNew(printer, whole, at);
    }
    check(Interpreter::finish(printer) == wholeSheets);
    compareNew(printer, whole, at);
    check(at.events == whole.events.size() && at.warnings == whole.warnings.size());
    ReusedPrinter::release(printer);
}

// Every glyph on the sheet under the head, inside the sheet and the carriage; sheets ending
// in order.
void checkPlaces(const Interpreter::Printer& whole, int32_t sheets, int32_t sheetHeight) {
    int32_t sheet = 0;
    for (const Interpreter::Event& e : whole.events) {
        if (e.kind == Interpreter::EventKind::SheetEnd) {
            check(e.glyph.sheet == sheet);
            ++sheet;
            continue;
        }
        const Interpreter::Glyph& g = e.glyph;
        check(g.sheet == sheet);
        check(g.y >= 0 && g.y < sheetHeight);
        check(g.x >= 0 && g.x < Interpreter::printWidth);
        check(g.width > 0 && g.width <= 2 * Interpreter::unitsPerInch / 5);
        check(g.code >= 32 && g.code != 127);
    }
    check(sheets >= sheet && sheets <= sheet + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The empty input too reaches the printer, which the fuzzer then sees (this file is
    // built without coverage).
    const uint8_t height = size > 0 ? data[0] : 0;
    const uint8_t cut = size > 1 ? data[1] : 0;
    const size_t skipped = std::min<size_t>(size, 2);
    data += skipped;
    size -= skipped;
    const int32_t sheetHeight = (1 + height % 30) * Interpreter::unitsPerInch / (height >= 128 ? 2 : 1);
    const size_t piece = 1 + cut % 7;

    static Interpreter::Printer whole;
    const int32_t sheets = printWhole(whole, data, size, sheetHeight);
    printCut(data, size, sheetHeight, piece, whole, sheets);
    check(whole.warnings.size() <= size + 1);
    checkPlaces(whole, sheets, sheetHeight);
    ReusedPrinter::release(whole);
    return 0;
}
