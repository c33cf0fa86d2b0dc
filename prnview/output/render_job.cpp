/*
 * Carries a print stream to the document in bounded steps. The interpreter gets at most 64 KiB at
 * a time, and after each piece its event list is emptied into the current sheet, which goes to the
 * writer at each sheet's end. begin must come first, since feed and end use the writer it stores;
 * end draws what is left.
 */
#include "render_job.h"

#include <algorithm>

#include "page_renderer.h"

namespace RenderJob {

namespace {

void tell(Job& job, const std::vector<std::string>& messages) {
    if (!job.warningsTo) return;
    for (const std::string& message : messages) {
        // insert reports false for a message already in the set, so jobs that share a set print it
        // once between them.
        if (job.told && !job.told->insert(message).second) continue;
        std::fprintf(job.warningsTo, "prnview: %s\n", message.c_str());
    }
}

void reportWarnings(Job& job) {
    tell(job, job.printer.warnings);
    job.printer.warnings.clear();
    tell(job, PageRenderer::takeNotes());
}

bool drawFinishedSheets(Job& job) {
    reportWarnings(job);
    for (const Interpreter::Event& event : job.printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) {
            SheetGlyphs::add(job.sheet, event.glyph);
            // At the limit the glyphs so far are drawn but the page stays open; the cleared sheet
            // then collects more for the same page.
            if (SheetGlyphs::distinct(job.sheet) < SheetGlyphs::distinctLimit) continue;
            if (!Document::drawAhead(*job.writer, job.sheet.glyphs)) return false;
            SheetGlyphs::clear(job.sheet);
            continue;
        }
        if (!Document::addPage(*job.writer, job.sheet.glyphs)) return false;
        SheetGlyphs::clear(job.sheet);
        ++job.sheetsDrawn;
    }
    job.printer.events.clear();
    return true;
}

}  // namespace

void begin(Job& job, Document::Writer& writer, int32_t sheetHeight, FILE* warningsTo, std::set<std::string>* told) {
    Interpreter::start(job.printer, sheetHeight);
    SheetGlyphs::clear(job.sheet);
    job.writer = &writer;
    job.warningsTo = warningsTo;
    job.told = told;
    job.sheetsDrawn = 0;
}

bool feed(Job& job, const uint8_t* bytes, size_t count) {
    // In pieces, so that the interpreter's events never pile up.
    constexpr size_t piece = 1 << 16;
    for (size_t at = 0; at < count && !Interpreter::outOfPaper(job.printer); at += piece) {
        Interpreter::feed(job.printer, bytes + at, std::min(piece, count - at));
        if (!drawFinishedSheets(job)) return false;
    }
    return true;
}

bool end(Job& job) {
    const int32_t sheets = Interpreter::finish(job.printer);
    if (!drawFinishedSheets(job)) return false;
    // The interpreter counts more sheets than were drawn when the last one had no event to end it:
    // 3 against 2 adds the third. With none drawn, a page is added whatever the count.
    if (sheets > job.sheetsDrawn || job.sheetsDrawn == 0) {
        if (!Document::addPage(*job.writer, job.sheet.glyphs)) return false;
        SheetGlyphs::clear(job.sheet);
        ++job.sheetsDrawn;
    }
    reportWarnings(job);  // what drawing the last page had to tell
    return true;
}

}  // namespace RenderJob
