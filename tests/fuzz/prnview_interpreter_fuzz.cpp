// clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Iprnview -Icharset tests/fuzz/prnview_interpreter_fuzz.cpp prnview/interpreter.cpp prnview/char_widths.cpp charset/cp437.cpp -o prnview_interpreter_fuzz
//
// Any byte stream into prnview's printer. The first byte chooses the sheet height, the
// second where the stream is cut into pieces. Checks:
// - the events and warnings are the same however the stream is cut;
// - every glyph lands on the sheet under the head, inside the sheet and the carriage;
// - sheets end in order, one at a time;
// - what the printer holds stays bounded: the line buffer, the escape sequence being read,
//   and the events of one piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interpreter.h"

// The checks are left out of the coverage that guides the fuzzer: they say nothing new about
// the printer, and tracing their compares would take most of the time.
#define NOT_TRACED __attribute__((no_sanitize("coverage")))

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

struct Run {
    std::vector<Interpreter::Event> events;
    std::vector<std::string> warnings;
    int32_t sheets = 0;
};

// Longest escape sequence the printer collects: a list of 32 stops and its NUL.
constexpr size_t longestSequence = 34;

// Moves the printer's events and warnings to the end of the run's.
void take(Run& run, Interpreter::Printer& printer) {
    if (run.events.empty()) {
        run.events.swap(printer.events);
    } else {
        run.events.insert(run.events.end(), printer.events.begin(), printer.events.end());
    }
    for (std::string& warning : printer.warnings) run.warnings.push_back(std::move(warning));
    printer.events.clear();
    printer.warnings.clear();
}

Run print(const uint8_t* data, size_t size, int32_t sheetHeight, size_t piece) {
    Interpreter::Printer printer;
    Interpreter::start(printer, sheetHeight);
    Run run;
    for (size_t at = 0; at < size; at += piece) {
        const size_t count = std::min(piece, size - at);
        Interpreter::feed(printer, data + at, count);
        check(printer.line.size() < Interpreter::lineBufferSize);
        check(printer.sequence.size() <= longestSequence);
        // A byte prints at most a full line buffer, or ends a few dozen sheets (a form feed
        // with a page length of 22 inches on one-inch sheets).
        check(printer.events.size() <= count * (Interpreter::lineBufferSize + 32));
        take(run, printer);
    }
    run.sheets = Interpreter::finish(printer);
    take(run, printer);
    return run;
}

NOT_TRACED bool sameEvents(const Run& a, const Run& b) {
    if (a.events.size() != b.events.size() || a.warnings != b.warnings || a.sheets != b.sheets) return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        if (a.events[i].kind != b.events[i].kind) return false;
        if (a.events[i].kind == Interpreter::EventKind::Glyph && !(a.events[i].glyph == b.events[i].glyph)) return false;
        if (a.events[i].glyph.sheet != b.events[i].glyph.sheet) return false;
    }
    return true;
}

// Every glyph on the sheet under the head, inside the sheet and the carriage; sheets ending
// in order.
NOT_TRACED void checkPlaces(const Run& run, int32_t sheetHeight) {
    int32_t sheet = 0;
    for (const Interpreter::Event& e : run.events) {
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
    check(run.sheets >= sheet && run.sheets <= sheet + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t sheetHeight = (1 + data[0] % 30) * Interpreter::unitsPerInch / (data[0] >= 128 ? 2 : 1);
    const size_t piece = 1 + data[1] % 7;
    data += 2;
    size -= 2;

    const Run whole = print(data, size, sheetHeight, size == 0 ? 1 : size);
    const Run cut = print(data, size, sheetHeight, piece);
    check(sameEvents(whole, cut));
    check(whole.warnings.size() <= size + 1);

    checkPlaces(whole, sheetHeight);
    return 0;
}
