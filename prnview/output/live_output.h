// The pages of a printer left running: one printer and one paper feed for every job, each
// sheet drawn once, when it is finished, and kept (PDF: in spool files, joined with PdfJoin;
// PNG and SVG: as its file). Bringing the output up to date draws only the sheet under the
// head; a PDF written before gets what changed appended to it, as an update, and other files
// are put in place whole. So it costs what the new pages cost, however many came before.
// With "%j" in the output name, each job has files of its own, with the pages it printed on.
#pragma once

#include <cairo.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "document.h"
#include "pdf_join.h"
#include "render_job.h"

namespace LiveOutput {

// What the pages are written as, and the paper they are printed on.
struct Setup {
    std::string output;
    Document::Format format = Document::Format::Pdf;
    int32_t paperWidth = 0;
    int32_t paperHeight = 0;
    int dpi = 0;
    PageRenderer::Look look = PageRenderer::Look::Font;
    int64_t paperOutAfter = -1;  // lines until the paper runs out; -1: never
};

struct Output {
    Setup settings;
    RenderJob::Job job;          // the printer, the paper, the sheet under the head
    Document::Writer chunk;      // the sheets finished since they were last kept
    PdfJoin::Store store;        // PDF: the pages kept
    FILE* chunkSpool = nullptr;  // PDF: what the chunk writes
    FILE* pageSpool = nullptr;   // PDF: the sheet under the head, drawn for one writing
    int keptPages = 0;           // pages finished and kept
    int pagesInPlace = 0;        // PNG and SVG: page files that carry their final names
    bool fifo = false;           // the output is a FIFO: the PDF is written into it
    bool perJob = false;         // "%j" in the output name: files for each job
    int jobNumber = 0;           // the job being printed
    int jobFirstPage = 0;        // the pages kept before it
    Document::Kinds kinds;       // one PDF: the glyphs drawn so far, each run primed with them
    dev_t pdfDevice = 0;         // the PDF last written, which updates are appended to,
    ino_t pdfInode = 0;          // as it was left
    timespec pdfModified{};
    std::set<std::string> told;           // warnings given
    int64_t writtenUpTo = -1;             // the byte offset the output was last brought up to date at
    long readerStallMilliseconds = 2000;  // FIFO: a reader that takes no byte this long is given up
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
};

// A point to go back to: a job that cannot be kept is taken back whole.
struct Mark {
    Interpreter::Printer printer;
    SheetGlyphs::Sheet sheet;
    int sheetsDrawn = 0;
    cairo_surface_t* ahead = nullptr;  // a copy of the ink drawn ahead on the sheet
    double aheadPixelsPerPoint = 1;
    PdfJoin::Mark store;
    int keptPages = 0;
    int64_t writtenUpTo = -1;
    Mark() = default;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();
};

// Checks that the output can be written and opens the spools. False with error set.
bool start(Output& output, const Setup& settings, std::string& error);

// Prints the bytes, as far as the paper lasts. False with error set when a finished sheet
// could not be kept (the spool or the output's folder is full).
bool feed(Output& output, const uint8_t* bytes, size_t count, std::string& error);

// Keeps the sheets finished so far: into the store, or their files into place. False with
// error set when they cannot be kept.
bool keep(Output& output, std::string& error);

// A job begins: keeps the finished sheets, then notes where the printer and the pages stand.
// With "%j" in the output name, its pages go to files of its own. False with error set when
// the sheets cannot be kept.
bool startJob(Output& output, int job, Mark& mark, std::string& error);

// Goes back to the mark: what was printed since is gone.
void rollback(Output& output, Mark& mark);

// Whether bytes were printed since the output was last brought up to date.
bool changed(const Output& output);

// Writes the output with every page so far, the sheet under the head as the last page; the
// number of pages in it. False with error set when it could not be written.
bool bringUpToDate(Output& output, int& pages, std::string& error);

// The name the output is written under: the job's, with "%j" in the name.
std::string outputName(const Output& output);

void end(Output& output);

}  // namespace LiveOutput
