/*
 * Turns the bytes of a print job into pages of a document. Bytes go to the interpreter, and the
 * glyph events it queues gather on the job's sheet until an event of another kind ends that sheet
 * and it becomes a page. Call begin first, then feed as bytes arrive, then end.
 */
#include "render_job.h"

namespace RenderJob {

namespace {

void reportWarnings(Job& job) {
    if (job.warningsTo) {
        for (const std::string& warning : job.printer.warnings) {
            // With a set given, a text already in it is skipped, also across jobs that share the
            // set.
            if (job.told && !job.told->insert(warning).second) continue;
            std::fprintf(job.warningsTo, "prnview: %s\n", warning.c_str());
        }
    }
    job.printer.warnings.clear();
}

bool drawFinishedSheets(Job& job) {
    reportWarnings(job);
    for (const Interpreter::Event& event : job.printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) {
            job.sheet.push_back(event.glyph);
            continue;
        }
        if (!Document::addPage(*job.writer, job.sheet)) return false;
        job.sheet.clear();
        ++job.sheetsDrawn;
    }
    job.printer.events.clear();
    return true;
}

}  // namespace

void begin(Job& job, Document::Writer& writer, int32_t sheetHeight, FILE* warningsTo,
           std::set<std::string>* told) {
    Interpreter::start(job.printer, sheetHeight);
    job.sheet.clear();
    job.writer = &writer;
    job.warningsTo = warningsTo;
    job.told = told;
    job.sheetsDrawn = 0;
}

bool feed(Job& job, const uint8_t* bytes, size_t count) {
    Interpreter::feed(job.printer, bytes, count);
    return drawFinishedSheets(job);
}

bool end(Job& job) {
    const int32_t sheets = Interpreter::finish(job.printer);
    if (!drawFinishedSheets(job)) return false;
    // Two sheets finished with one drawn leaves the second to draw here; with none drawn, a blank
    // page still goes out.
    if (sheets > job.sheetsDrawn || job.sheetsDrawn == 0) {
        if (!Document::addPage(*job.writer, job.sheet)) return false;
        job.sheet.clear();
        ++job.sheetsDrawn;
    }
    return true;
}

}  // namespace RenderJob
