#include "live_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "page_renderer.h"
#include "temp_files.h"

namespace LiveOutput {

namespace {

constexpr int keptEvery = 500;  // pages

std::string spoolName() { return "the pages kept in " + TempFiles::spoolFolder(); }

bool emptySpool(FILE* spool) {
    return std::fflush(spool) == 0 && ftruncate(fileno(spool), 0) == 0 && std::fseek(spool, 0, SEEK_SET) == 0;
}

// A new chunk for the sheets to come; the ink drawn ahead on the sheet under the head stays.
bool openChunk(Output& out, std::string& error) {
    cairo_surface_t* ahead = out.chunk.ahead;
    const double aheadPixelsPerPoint = out.chunk.aheadPixelsPerPoint;
    out.chunk.ahead = nullptr;
    const Setup& s = out.settings;
    bool fine = false;
    if (s.format == Document::Format::Pdf) {
        // The writer is opened whatever happens, so that it can always be fed and abandoned.
        const bool emptied = emptySpool(out.chunkSpool);
        fine =
            Document::openOnto(out.chunk, out.chunkSpool, spoolName(), s.paperWidth, s.paperHeight, s.look) && emptied;
        // Files of their own share nothing: only one output is primed.
        if (!out.perJob) out.chunk.kinds = &out.kinds;
        fine = fine && Document::prime(out.chunk, out.kinds);
    } else {
        fine = Document::open(out.chunk, s.format, outputName(out), s.paperWidth, s.paperHeight, s.dpi, s.look);
    }
    out.chunk.ahead = ahead;
    out.chunk.aheadPixelsPerPoint = aheadPixelsPerPoint;
    if (!fine)
        error =
            out.chunk.error.empty() ? "cannot start the pages: " + std::string(std::strerror(errno)) : out.chunk.error;
    return fine;
}

// The PDF of the writer, which wrote into the spool, added to the store.
bool joinSpool(PdfJoin::Store& store, FILE* spool, const Document::Writer& writer, std::string& error) {
    if (std::fflush(spool) != 0) {
        error = "cannot keep the pages in " + TempFiles::spoolFolder() + ": " + std::strerror(errno);
        return false;
    }
    const off_t size = lseek(fileno(spool), 0, SEEK_END);
    void* bytes =
        size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fileno(spool), 0) : MAP_FAILED;
    if (bytes == MAP_FAILED) {
        error = "cannot read back " + spoolName() + ": " + std::strerror(size > 0 ? errno : EIO);
        return false;
    }
    const bool fine = PdfJoin::append(store, static_cast<const uint8_t*>(bytes), static_cast<size_t>(size), error,
                                      writer.primed ? 1 : 0);
    munmap(bytes, static_cast<size_t>(size));
    return fine;
}

// PNG and SVG: the name of page `index` when `count` pages are in place.
std::string pageName(const Output& out, int index, int count) {
    return Document::pageFileName(outputName(out), index, count);
}

// A single page carries the plain name, several are numbered: the first page's file is
// renamed when the count passes one, either way.
void renameFirstPage(Output& out, int count) {
    if (out.pagesInPlace == 0 || count == 0) return;
    const std::string from = pageName(out, 1, out.pagesInPlace);
    const std::string to = pageName(out, 1, count);
    if (from != to) std::rename(from.c_str(), to.c_str());
}

bool placePage(Output& out, int index, const std::string& tempName, std::string& error) {
    const int count = std::max(out.pagesInPlace, index);
    renameFirstPage(out, count);
    out.pagesInPlace = count;
    return TempFiles::install(tempName, pageName(out, index, count), error);
}

// Page files past `count` are of pages taken back.
void shrinkTo(Output& out, int count) {
    if (count >= out.pagesInPlace) return;
    for (int index = count + 1; index <= out.pagesInPlace; ++index) {
        unlink(pageName(out, index, out.pagesInPlace).c_str());
    }
    renameFirstPage(out, count);
    out.pagesInPlace = count;
}

}  // namespace

bool keep(Output& out, std::string& error) {
    if (out.chunk.pages == 0) return true;
    cairo_surface_t* ahead = out.chunk.ahead;
    out.chunk.ahead = nullptr;
    bool fine = Document::complete(out.chunk);
    if (!fine) error = out.chunk.error;
    if (fine && out.settings.format == Document::Format::Pdf)
        fine = joinSpool(out.store, out.chunkSpool, out.chunk, error);
    if (fine && out.settings.format != Document::Format::Pdf) {
        for (size_t i = 0; i < out.chunk.tempNames.size() && fine; ++i) {
            fine = placePage(out, out.keptPages - out.jobFirstPage + static_cast<int>(i) + 1, out.chunk.tempNames[i],
                             error);
            out.chunk.tempNames[i].clear();
        }
    }
    if (fine) out.keptPages += out.chunk.pages;
    Document::abandon(out.chunk);  // what is left of it, after a failure
    out.chunk.ahead = ahead;
    return openChunk(out, error) && fine;
}

namespace {

cairo_surface_t* copyOf(cairo_surface_t* surface) {
    if (!surface) return nullptr;
    cairo_surface_t* copy =
        cairo_image_surface_create(cairo_image_surface_get_format(surface), cairo_image_surface_get_width(surface),
                                   cairo_image_surface_get_height(surface));
    cairo_t* context = cairo_create(copy);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(context, surface, 0, 0);
    cairo_paint(context);
    cairo_destroy(context);
    return copy;
}

// The glyphs of the sheet under the head as a page would show them now: what the printer
// still holds in its line buffer is printed, as at the end of a stream, on a copy of it.
// False when the sheet would not be a page yet (the paper has only reached its top edge).
bool sheetUnderTheHead(Output& out, std::vector<Interpreter::Glyph>& glyphs) {
    Interpreter::Printer printer = out.job.printer;
    const int32_t sheets = Interpreter::finish(printer);
    for (const std::string& warning : printer.warnings) {
        if (out.told.insert(warning).second) std::fprintf(stderr, "prnview: %s\n", warning.c_str());
    }
    glyphs = out.job.sheet.glyphs;
    for (const Interpreter::Event& event : printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) glyphs.push_back(event.glyph);
    }
    return sheets > out.job.sheetsDrawn || out.job.sheetsDrawn == 0;
}

// Draws the sheet under the head as one page: into the store for PDF (taken out again after
// the writing), into place for PNG and SVG.
bool drawSheetUnderTheHead(Output& out, const std::vector<Interpreter::Glyph>& glyphs, std::string& error) {
    const Setup& s = out.settings;
    Document::Writer page;
    bool fine = s.format == Document::Format::Pdf
                    ? emptySpool(out.pageSpool) &&
                          Document::openOnto(page, out.pageSpool, spoolName(), s.paperWidth, s.paperHeight, s.look) &&
                          Document::prime(page, out.kinds)
                    : Document::open(page, s.format, outputName(out), s.paperWidth, s.paperHeight, s.dpi, s.look);
    if (fine && out.chunk.ahead) {
        page.ahead = cairo_surface_reference(out.chunk.ahead);
        page.aheadPixelsPerPoint = out.chunk.aheadPixelsPerPoint;
    }
    fine = fine && Document::addPage(page, glyphs) && Document::complete(page);
    if (!fine) error = page.error;
    if (fine && s.format == Document::Format::Pdf) fine = joinSpool(out.store, out.pageSpool, page, error);
    if (fine && s.format != Document::Format::Pdf) {
        fine = placePage(out, out.keptPages - out.jobFirstPage + 1, page.tempNames[0], error);
        page.tempNames[0].clear();
    }
    Document::abandon(page);
    return fine;
}

// Notes the PDF as it was left, open as `written`.
void noteWritten(Output& out, int written) {
    struct stat file {};
    if (fstat(written, &file) != 0) file = {};
    out.pdfDevice = file.st_dev;
    out.pdfInode = file.st_ino;
    out.pdfModified = file.st_mtim;
}

// Appends to the PDF written before what changed since, when it is still there as it was left
// and not mostly made of what earlier updates replaced. False, with nothing changed, when it
// cannot be done that way.
bool updatePdf(Output& out, std::string& error) {
    const PdfJoin::Written& written = out.store.written;
    if (written.bytes == 0 || written.bytes > 2 * PdfJoin::wholeSize(out.store)) return false;
    const std::string name = outputName(out);
    const int into = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat file {};
    if (into < 0 || fstat(into, &file) != 0 || !S_ISREG(file.st_mode) || file.st_dev != out.pdfDevice ||
        file.st_ino != out.pdfInode || file.st_size != written.bytes || file.st_mtim.tv_sec != out.pdfModified.tv_sec ||
        file.st_mtim.tv_nsec != out.pdfModified.tv_nsec || lseek(into, written.bytes, SEEK_SET) < 0) {
        if (into >= 0) close(into);
        return false;
    }
    const int64_t before = written.bytes;
    std::string cause;
    bool fine = PdfJoin::update(out.store, into, cause);
    if (fine && fdatasync(into) != 0) {
        cause = std::strerror(errno);
        fine = false;
    }
    if (!fine) {
        // The document as it was, for a viewer; the next writing writes it whole.
        if (ftruncate(into, before) == 0) fdatasync(into);
        out.pdfInode = 0;
        out.store.written.bytes = before;
        error = "cannot write " + name + ": " + cause;
    } else {
        noteWritten(out, into);
    }
    close(into);
    return fine;
}

// The PDF of the store, under its name: appended to the one written before, or whole, by a
// rename; or into the FIFO.
bool writePdf(Output& out, std::string& error) {
    const std::string name = outputName(out);
    if (out.fifo) {
        // A FIFO without a reader is not waited for: the next writing tries again.
        const int into = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (into < 0) {
            error =
                "cannot write " + name + ": " + (errno == ENXIO ? "no reader has the FIFO open" : std::strerror(errno));
            return false;
        }
        // Made whole first, so that a reader that stops reading holds the printer only as
        // long as it is given.
        std::string cause;
        FILE* whole = TempFiles::spool(cause);
        bool fine = whole != nullptr && PdfJoin::write(out.store, fileno(whole), cause) &&
                    lseek(fileno(whole), 0, SEEK_SET) == 0 &&
                    TempFiles::copyToReader(fileno(whole), into, out.readerStallMilliseconds, cause);
        if (whole) std::fclose(whole);
        close(into);
        if (!fine) error = "cannot write " + name + ": " + cause;
        return fine;
    }
    error.clear();
    if (updatePdf(out, error)) return true;
    if (!error.empty()) return false;
    out.store.written = {};
    std::string tempName;
    FILE* stream = TempFiles::create(name, tempName, error);
    if (!stream) return false;
    std::string cause;
    if (!PdfJoin::write(out.store, fileno(stream), cause) || std::fflush(stream) != 0) {
        std::fclose(stream);
        TempFiles::discard(tempName);
        out.store.written = {};
        error = "cannot write " + name + ": " + cause;
        return false;
    }
    noteWritten(out, fileno(stream));
    if (TempFiles::closeWritten(stream, name, error) && TempFiles::install(tempName, name, error)) return true;
    TempFiles::discard(tempName);
    out.store.written = {};
    return false;
}

// A character as the printer prints it after power-on: the first PDF is primed with the
// type most pages are printed in, as the later ones are.
Interpreter::Glyph powerOnGlyph(int32_t sheetHeight) {
    Interpreter::Printer printer;
    Interpreter::start(printer, sheetHeight);
    const uint8_t letter = 'A';
    Interpreter::feed(printer, &letter, 1);
    Interpreter::finish(printer);
    for (const Interpreter::Event& event : printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) return event.glyph;
    }
    return {};
}

}  // namespace

Mark::~Mark() {
    if (ahead) cairo_surface_destroy(ahead);
}

bool start(Output& out, const Setup& settings, std::string& error) {
    out.settings = settings;
    out.perJob = settings.output.find("%j") != std::string::npos;
    const std::string name = Document::jobFileName(settings.output, 1);
    out.fifo = settings.format == Document::Format::Pdf && !out.perJob && TempFiles::isFifo(name);
    if (!TempFiles::checkWritable(settings.format == Document::Format::Pdf ? name : Document::pageFileName(name, 1, 1),
                                  error)) {
        return false;
    }
    if (settings.format == Document::Format::Pdf) {
        if (!out.perJob) Document::noteKinds(out.kinds, {powerOnGlyph(settings.paperHeight)});
        if (!PdfJoin::open(out.store, error)) return false;
        out.chunkSpool = TempFiles::spool(error);
        out.pageSpool = out.chunkSpool ? TempFiles::spool(error) : nullptr;
        if (!out.pageSpool) return false;
    }
    if (!openChunk(out, error)) return false;
    RenderJob::begin(out.job, out.chunk, settings.paperHeight, stderr, &out.told);
    out.job.printer.paperLines = settings.paperOutAfter;
    out.writtenUpTo = 0;  // no byte, nothing to write
    return true;
}

bool feed(Output& out, const uint8_t* bytes, size_t count, std::string& error) {
    if (!RenderJob::feed(out.job, bytes, count)) {
        error = out.chunk.error;
        return false;
    }
    // A long job is kept as it goes, so that what is left to keep at its end, or at a stop,
    // stays small.
    return out.chunk.pages < keptEvery || keep(out, error);
}

bool startJob(Output& out, int job, Mark& m, std::string& error) {
    if (!keep(out, error)) return false;
    if (out.perJob && job != out.jobNumber) {
        // The files of the job before stay as they were written.
        if (out.settings.format == Document::Format::Pdf) {
            PdfJoin::close(out.store);
            if (!PdfJoin::open(out.store, error)) return false;
        }
        out.jobFirstPage = out.keptPages;
        out.pagesInPlace = 0;
    }
    out.jobNumber = job;
    m.printer = out.job.printer;
    m.sheet = out.job.sheet;
    m.sheetsDrawn = out.job.sheetsDrawn;
    if (m.ahead) cairo_surface_destroy(m.ahead);
    m.ahead = copyOf(out.chunk.ahead);
    m.aheadPixelsPerPoint = out.chunk.aheadPixelsPerPoint;
    m.store = PdfJoin::mark(out.store);
    m.keptPages = out.keptPages;
    m.writtenUpTo = out.writtenUpTo;
    return true;
}

void rollback(Output& out, Mark& m) {
    Document::abandon(out.chunk);
    out.chunk.ahead = m.ahead;
    out.chunk.aheadPixelsPerPoint = m.aheadPixelsPerPoint;
    m.ahead = copyOf(m.ahead);  // the mark stays good for another rollback
    std::string ignored;
    openChunk(out, ignored);
    out.job.printer = m.printer;
    out.job.sheet = m.sheet;
    out.job.sheetsDrawn = m.sheetsDrawn;
    if (out.settings.format == Document::Format::Pdf) PdfJoin::rollback(out.store, m.store);
    out.keptPages = m.keptPages;
    // Written since the mark, the output showed some of what is now taken back: the job's own
    // files go, a shared one is written again.
    if (out.writtenUpTo != m.writtenUpTo && out.perJob) {
        if (out.settings.format == Document::Format::Pdf) unlink(outputName(out).c_str());
        shrinkTo(out, 0);
        out.writtenUpTo = m.writtenUpTo;
    }
    if (out.writtenUpTo != m.writtenUpTo) out.writtenUpTo = -1;
}

bool changed(const Output& out) { return out.job.printer.offset != out.writtenUpTo; }

bool bringUpToDate(Output& out, int& pages, std::string& error) {
    if (!keep(out, error)) return false;
    std::vector<Interpreter::Glyph> glyphs;
    const bool sheetShown = sheetUnderTheHead(out, glyphs);
    const PdfJoin::Mark kept = PdfJoin::mark(out.store);
    bool fine = !sheetShown || drawSheetUnderTheHead(out, glyphs, error);
    pages = out.keptPages - out.jobFirstPage + (sheetShown ? 1 : 0);
    if (out.settings.format == Document::Format::Pdf) {
        fine = fine && writePdf(out, error);
        PdfJoin::rollback(out.store, kept);
    } else if (fine) {
        shrinkTo(out, pages);
    }
    if (fine) out.writtenUpTo = out.job.printer.offset;
    return fine;
}

std::string outputName(const Output& out) {
    return out.perJob ? Document::jobFileName(out.settings.output, out.jobNumber) : out.settings.output;
}

void end(Output& out) {
    Document::abandon(out.chunk);
    PdfJoin::close(out.store);
    for (FILE* spool : {out.chunkSpool, out.pageSpool}) {
        if (spool) std::fclose(spool);
    }
    out.chunkSpool = out.pageSpool = nullptr;
}

}  // namespace LiveOutput
