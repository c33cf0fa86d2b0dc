// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS prnview_render_fuzz.
//
// Any byte stream printed by prnview and drawn on a small page, in the outline or the dot
// look as the first byte says (the empty input in the outline look). Checks:
// - what a sheet keeps stays bounded: no glyph more than a few strikes, never more than
//   arrived, and never more different glyphs than a sheet keeps before drawing ahead;
// - every sheet draws without a cairo error.
// The memory of the whole run is bounded by libFuzzer's limit.
#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interpreter.h"
#include "page_renderer.h"
#include "reused_printer.h"
#include "sheet_glyphs.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr int32_t sheetHeight = Interpreter::unitsPerInch;  // one inch: sheets end often
constexpr double pixelsPerPoint = 0.25;                     // 18 dpi: drawing stays quick
cairo_surface_t* page = nullptr;
cairo_t* context = nullptr;  // one for the whole run: making one costs more than a small sheet

void drawSheet(const SheetGlyphs::Sheet& sheet, size_t arrived, PageRenderer::Look look) {
    check(sheet.glyphs.size() <= arrived);
    check(sheet.glyphs.size() <= SheetGlyphs::strikesDrawn * SheetGlyphs::distinct(sheet));
    check(SheetGlyphs::distinct(sheet) <= SheetGlyphs::distinctLimit);
    if (sheet.glyphs.empty()) return;  // a blank sheet draws nothing
    cairo_save(context);
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    cairo_scale(context, pixelsPerPoint, pixelsPerPoint);
    check(PageRenderer::drawSheet(context, sheet.glyphs, look));
    check(cairo_status(context) == CAIRO_STATUS_SUCCESS);
    cairo_restore(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    page = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(8.5 * 72 * pixelsPerPoint),
                                      static_cast<int>(72 * pixelsPerPoint));
    context = cairo_create(page);
    std::atexit([] {
        cairo_destroy(context);
        cairo_surface_destroy(page);
        PageRenderer::releaseFonts();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The empty input too reaches the printer, which the fuzzer then sees (this file is
    // built without coverage).
    const auto look = size > 0 && (data[0] & 1) ? PageRenderer::Look::Dots : PageRenderer::Look::Font;
    const size_t skipped = std::min<size_t>(size, 1);
    static Interpreter::Printer printer;
    ReusedPrinter::restart(printer, sheetHeight);
    Interpreter::feed(printer, data + skipped, size - skipped);
    Interpreter::finish(printer);

    static SheetGlyphs::Sheet sheet;  // empty between inputs; its buckets are kept
    size_t arrived = 0;
    for (const Interpreter::Event& e : printer.events) {
        if (e.kind == Interpreter::EventKind::Glyph) {
            SheetGlyphs::add(sheet, e.glyph);
            ++arrived;
            continue;
        }
        drawSheet(sheet, arrived, look);
        SheetGlyphs::clear(sheet);
        arrived = 0;
    }
    drawSheet(sheet, arrived, look);
    // Emptied now, not when the next input comes: what an input leaves allocated makes the
    // fuzzer run it again to look for a leak.
    SheetGlyphs::clear(sheet);
    ReusedPrinter::release(printer);
    return 0;
}
