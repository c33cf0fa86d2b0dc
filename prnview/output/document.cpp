/*
 * Draws finished sheets with cairo and gives the files their final names only when all of them are
 * complete. A writer is opened, gets its sheets through addPage and ends in commit, or in abandon
 * after a failure; a PDF may also go into a stream of the caller's, which complete ends. A PDF
 * keeps one surface open across its pages, while PNG and SVG pages each get a temporary file. A
 * crowded sheet can come in parts: drawAhead gathers ink in a raster that addPage puts under the
 * remaining glyphs. Words for the user about a failure are left in Writer::error.
 */
#include "document.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "page_renderer.h"
#include "png_page.h"
#include "temp_files.h"

namespace Document {

namespace {

// cairo calls this whenever it has bytes ready, possibly long after the drawing call that made
// them. The returned status puts the surface into its error state, where the callers find it;
// errno is saved at once because later calls may change it.
cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
    Sink* sink = static_cast<Sink*>(closure);
    if (std::fwrite(data, 1, length, sink->stream) == length) return CAIRO_STATUS_SUCCESS;
    sink->error = errno;
    return CAIRO_STATUS_WRITE_ERROR;
}

// "cannot write NAME", with the cause where a write told it.
std::string cannotWrite(const std::string& name, const Sink& sink) {
    // The error is still 0 when cairo failed without a failed write, and then no cause is given.
    return "cannot write " + name + (sink.error != 0 ? std::string(": ") + std::strerror(sink.error) : "");
}

// The ending must be given in lower case, as only the text's characters are lowered. The cast to
// unsigned char matters: tolower is undefined for the negative values a plain char can have.
bool endsWith(const std::string& text, const char* ending) {
    const std::string end(ending);
    if (text.size() < end.size()) return false;
    for (size_t i = 0; i < end.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[text.size() - end.size() + i]);
        if (std::tolower(c) != end[i]) return false;
    }
    return true;
}

// The raster for ink drawn ahead: at the page's resolution for PNG, 300 dpi otherwise, and
// never more than 64 million pixels.
constexpr double aheadPixels = 64e6;
constexpr double aheadVectorDpi = 300;

bool startAhead(Writer& w) {
    double perPoint = w.format == Format::Png ? w.pixelsPerPoint : aheadVectorDpi / 72;
    // The smaller of the wanted scale and the one that fills the pixel limit. Paper of 8.5x11
    // inches is 612x792 points, so the limit is about 11.49 pixels per point: 300 dpi (4.17) is
    // kept, a PNG at 1200 dpi (16.67) is reduced.
    perPoint = std::min(perPoint, std::sqrt(aheadPixels / (w.widthPoints * w.heightPoints)));
    w.aheadPixelsPerPoint = perPoint;
    w.ahead = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::ceil(w.widthPoints * perPoint)),
                                         static_cast<int>(std::ceil(w.heightPoints * perPoint)));
    // cairo reports a failure through the status of the surface, not by a null pointer. The field
    // goes back to null because the other functions take a non-null ahead for a usable raster.
    if (cairo_surface_status(w.ahead) == CAIRO_STATUS_SUCCESS) return true;
    cairo_surface_destroy(w.ahead);
    w.ahead = nullptr;
    w.error = "not enough memory to draw page " + std::to_string(w.pages + 1);
    return false;
}

// Puts the ink drawn ahead under the page's glyphs.
void paintAhead(Writer& w, cairo_t* context) {
    if (!w.ahead) return;
    cairo_save(context);
    // One raster pixel is 1 / aheadPixelsPerPoint points wide, so this lays the raster exactly
    // over the page. The save and restore keep the scale from reaching the glyphs drawn next.
    cairo_scale(context, 1 / w.aheadPixelsPerPoint, 1 / w.aheadPixelsPerPoint);
    cairo_set_source_rgb(context, 0, 0, 0);
    // The raster holds only coverage, so black goes on where there is ink and the ground shows
    // elsewhere.
    cairo_mask_surface(context, w.ahead, 0, 0);
    cairo_restore(context);
}

void dropAhead(Writer& w) {
    if (w.ahead) cairo_surface_destroy(w.ahead);
    w.ahead = nullptr;
}

// Draws the sheet on the context and words a failure: the font missing, or the drawing.
bool drawSheetOn(Writer& w, cairo_t* context, const std::vector<Interpreter::Glyph>& glyphs) {
    if (!PageRenderer::drawSheet(context, glyphs, w.look)) {
        w.error = "cannot load the font \"DejaVu Sans Mono\"";
        return false;
    }
    // A cairo context keeps its first error and ignores later drawing, so one check after the
    // whole sheet is enough.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
        w.error = "cannot draw page " + std::to_string(w.pages + 1);
        return false;
    }
    return true;
}

// Draws the page on a context whose user space is the page in device units (points for
// vector pages, pixels for PNG).
bool drawPage(Writer& w, cairo_t* context, double scale, bool whiteGround,
              const std::vector<Interpreter::Glyph>& glyphs) {
    cairo_save(context);
    cairo_scale(context, scale, scale);
    // The ground has to come before any ink, as it covers the whole page.
    if (whiteGround) {
        cairo_set_source_rgb(context, 1, 1, 1);
        cairo_paint(context);
    }
    paintAhead(w, context);
    const bool fine = drawSheetOn(w, context, glyphs);
    cairo_restore(context);
    return fine;
}

bool addSeparatePage(Writer& w, const std::vector<Interpreter::Glyph>& glyphs) {
    std::string tempName;
    FILE* stream = TempFiles::create(w.name, tempName, w.error);
    if (!stream) return false;
    // Noted before anything is drawn, so that abandon finds the file if the page fails. The
    // position in tempNames also gives the page number in commit.
    w.tempNames.push_back(tempName);

    if (w.format == Format::Png) {
        const double scale = w.pixelsPerPoint;
        // Holds references to this call's locals and arguments, so it must not be used after the
        // function returns.
        const PngPage::Draw draw = [&](cairo_t* context) { return drawPage(w, context, scale, true, glyphs); };
        return PngPage::add(*w.png, stream, w.name, pngSide(w.widthPoints, scale), pngSide(w.heightPoints, scale), draw,
                            w.error);
    }
    Sink sink{stream, 0};
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(writeToSink, &sink, w.widthPoints, w.heightPoints);
    cairo_t* context = cairo_create(surface);
    bool fine = drawPage(w, context, 1, false, glyphs);
    cairo_destroy(context);
    // Finishing sends the rest of the SVG through the sink, so only the status read after it
    // covers every write. The sink is a local and must outlive this call.
    cairo_surface_finish(surface);
    fine = fine && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!fine && w.error.empty()) w.error = cannotWrite(w.name, sink);
    // closeWritten stands first so that it is called even when the drawing failed.
    return TempFiles::closeWritten(stream, w.name, w.error) && fine;
}

bool startPdf(Writer& w) {
    // cairo keeps the address of pdfSink until the surface is finished, so the sink has to be the
    // writer's own and not a local.
    w.pdfSink = Sink{w.pdfStream, 0};
    w.pdf = cairo_pdf_surface_create_for_stream(writeToSink, &w.pdfSink, w.widthPoints, w.heightPoints);
    cairo_pdf_surface_set_metadata(w.pdf, CAIRO_PDF_METADATA_CREATOR, "prnview");
    if (cairo_surface_status(w.pdf) != CAIRO_STATUS_SUCCESS) {
        w.error = "cannot start the PDF " + w.name;
        return false;
    }
    return true;
}

}  // namespace

// Rounds, since a product such as 612 * (150 / 72.0) may fall just under the whole number, here
// 1275, and a cast alone would lose a pixel.
int pngSide(double points, double pixelsPerPoint) { return static_cast<int>(std::lround(points * pixelsPerPoint)); }

bool formatOfName(const std::string& name, Format& format) {
    if (endsWith(name, ".pdf")) format = Format::Pdf;
    else if (endsWith(name, ".png")) format = Format::Png;
    else if (endsWith(name, ".svg")) format = Format::Svg;
    else return false;
    return true;
}

std::string jobFileName(const std::string& name, int job) {
    std::string named = name;
    const std::string number = std::to_string(job);
    // Every "%j" is replaced, whereas pageFileName replaces only the first "%d". The search goes
    // on behind the inserted number: "a%j-%j.pdf" for job 12 gives "a12-12.pdf".
    for (auto mark = named.find("%j"); mark != std::string::npos; mark = named.find("%j", mark + number.size())) {
        named.replace(mark, 2, number);
    }
    return named;
}

// Page 2 of 3 of "scan.png" is "scan-2.png"; "scan%d.png" gives "scan1.png" even for a single
// page. With several pages and no "%d" the name must contain a dot, or the last substr throws;
// names accepted by formatOfName do.
std::string pageFileName(const std::string& name, int page, int pageCount) {
    const std::string number = std::to_string(page);
    const auto mark = name.find("%d");
    if (mark != std::string::npos) return name.substr(0, mark) + number + name.substr(mark + 2);
    if (pageCount == 1) return name;
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + "-" + number + name.substr(dot);
}

bool open(Writer& w, Format format, const std::string& name, int32_t paperWidth, int32_t paperHeight, int dpi,
          PageRenderer::Look look) {
    // Resets everything, so protect and the kinds pointer take effect only when set after opening.
    // The old surfaces and stream are not released here: a writer used before must have been
    // completed or abandoned.
    w = Writer{};
    w.format = format;
    w.look = look;
    w.name = name;
    w.widthPoints = paperWidth / PageRenderer::unitsPerPoint;
    w.heightPoints = paperHeight / PageRenderer::unitsPerPoint;
    w.pixelsPerPoint = dpi / 72.0;
    if (format == Format::Png) {
        w.png = std::make_unique<PngPage::Queue>();
        PngPage::start(*w.png);
    }
    // PNG and SVG files are created page by page in addSeparatePage, so there is nothing more to
    // open for them.
    if (format != Format::Pdf) return true;

    std::string tempName;
    w.pdfStream = TempFiles::create(name, tempName, w.error);
    if (!w.pdfStream) return false;
    w.tempNames.push_back(tempName);
    return startPdf(w);
}

bool openOnto(Writer& w, FILE* stream, const std::string& name, int32_t paperWidth, int32_t paperHeight,
              PageRenderer::Look look) {
    w = Writer{};
    w.format = Format::Pdf;
    w.look = look;
    w.name = name;
    w.widthPoints = paperWidth / PageRenderer::unitsPerPoint;
    w.heightPoints = paperHeight / PageRenderer::unitsPerPoint;
    w.pdfStream = stream;
    // Makes complete flush the stream instead of closing it, and abandon leave it open.
    w.ownsStream = false;
    if (!startPdf(w)) return false;
    // Later versions put objects into compressed object streams, which cannot be joined by
    // copying them.
    cairo_pdf_surface_restrict_to_version(w.pdf, CAIRO_PDF_VERSION_1_4);
    return true;
}

void protect(Writer& w, dev_t device, ino_t inode) {
    w.guarded = true;
    w.guardedDevice = device;
    w.guardedInode = inode;
}

bool isProtected(Writer& w, const std::string& name) {
    struct stat file {};
    // stat follows symbolic links, and device and inode are compared rather than names, so a link
    // or another path to the input is recognized. A name that cannot be looked up counts as not
    // protected.
    if (!w.guarded || stat(name.c_str(), &file) != 0) return false;
    if (file.st_dev != w.guardedDevice || file.st_ino != w.guardedInode) return false;
    w.error = "the output " + name + " is the input file";
    return true;
}

namespace {

// Packs the code from bit 0, the pitch from bit 8, the styles from bit 16 and the width from bit
// 24: code 65 with pitch 1 and the rest 0 is 65 + 256 = 321. The width goes through uint32_t so
// that a negative one does not fill the upper bits.
uint64_t kindOf(const Interpreter::Glyph& g, uint8_t code) {
    return static_cast<uint64_t>(code) | static_cast<uint64_t>(g.pitch) << 8 | static_cast<uint64_t>(g.styles) << 16 |
           static_cast<uint64_t>(static_cast<uint32_t>(g.width)) << 24;
}

// Past this many, a kind is not noted: priming each document costs a glyph for every kind.
constexpr size_t kindsLimit = 2048;

void note(Kinds& kinds, const Interpreter::Glyph& g, uint8_t code) {
    // The limit is tested before the insertion, so a kind turned away for lack of room is not
    // marked as seen.
    if (kinds.glyphs.size() >= kindsLimit || !kinds.seen.insert(kindOf(g, code)).second) return;
    Interpreter::Glyph kind = g;
    kind.code = code;
    kind.x = 0;
    kind.sheet = 0;
    kinds.glyphs.push_back(kind);
}

}  // namespace

void noteKinds(Kinds& kinds, const std::vector<Interpreter::Glyph>& glyphs) {
    constexpr uint8_t firstPrintable = 32;
    constexpr uint8_t lastPrintable = 126;
    for (const Interpreter::Glyph& g : glyphs) {
        Interpreter::Glyph style = g;
        // Width 0 and code 0 make a key for the style and pitch alone. It goes into seen but not
        // into glyphs, so the two differ in size. The first glyph of a style brings 95 characters,
        // all with that glyph's width; a later glyph of another width adds only its own code.
        style.width = 0;
        if (kinds.glyphs.size() < kindsLimit && kinds.seen.insert(kindOf(style, 0)).second) {
            for (uint8_t code = firstPrintable; code <= lastPrintable; ++code) note(kinds, g, code);
        }
        note(kinds, g, g.code);
    }
}

bool prime(Writer& w, const Kinds& kinds) {
    // Having nothing to do is success. Once a page has been added it is too late, since the extra
    // page has to be the first.
    if (w.format != Format::Pdf || w.pages > 0 || w.primed || kinds.glyphs.empty()) return true;
    // All in one cell in the middle of the sheet, where no glyph is cut at an edge.
    std::vector<Interpreter::Glyph> glyphs = kinds.glyphs;
    for (Interpreter::Glyph& g : glyphs) g.y = static_cast<int32_t>(w.heightPoints * PageRenderer::unitsPerPoint / 2);
    cairo_t* context = cairo_create(w.pdf);
    const bool fine = PageRenderer::drawSheet(context, glyphs, w.look);
    cairo_show_page(context);
    cairo_destroy(context);
    if (!fine) w.error = "cannot load the font \"DejaVu Sans Mono\"";
    // The extra page is not counted in pages; primed is what tells that the PDF begins with it.
    w.primed = fine && cairo_surface_status(w.pdf) == CAIRO_STATUS_SUCCESS;
    if (fine && !w.primed) w.error = cannotWrite(w.name, w.pdfSink);
    return w.primed;
}

bool addPage(Writer& w, const std::vector<Interpreter::Glyph>& glyphs) {
    bool fine = false;
    if (w.format == Format::Pdf) {
        if (w.kinds) noteKinds(*w.kinds, glyphs);
        cairo_t* context = cairo_create(w.pdf);
        paintAhead(w, context);
        fine = PageRenderer::drawSheet(context, glyphs, w.look);
        if (!fine) w.error = "cannot load the font \"DejaVu Sans Mono\"";
        // Ends the page, which may write to the stream, so the surface's status is checked only
        // afterwards.
        cairo_show_page(context);
        cairo_destroy(context);
        if (fine && cairo_surface_status(w.pdf) != CAIRO_STATUS_SUCCESS) {
            w.error = cannotWrite(w.name, w.pdfSink);
            fine = false;
        }
    } else {
        fine = addSeparatePage(w, glyphs);
    }
    // The ink belongs to this sheet alone, so it goes whether or not the page succeeded; otherwise
    // it would show up on the next one.
    dropAhead(w);
    if (fine) ++w.pages;
    return fine;
}

std::string aheadInk(const Writer& w) {
    if (!w.ahead) return "";
    // cairo may hold back drawing, so it is flushed before the pixels are read directly. The size
    // counts whole rows with their padding, and the string is built with that length because the
    // ink contains zero bytes.
    cairo_surface_flush(w.ahead);
    const size_t size =
        static_cast<size_t>(cairo_image_surface_get_height(w.ahead)) * cairo_image_surface_get_stride(w.ahead);
    return std::string(reinterpret_cast<const char*>(cairo_image_surface_get_data(w.ahead)), size);
}

bool takeAheadInk(Writer& w, const std::string& ink) {
    dropAhead(w);
    if (ink.empty()) return true;
    if (!startAhead(w)) return false;
    const size_t size =
        static_cast<size_t>(cairo_image_surface_get_height(w.ahead)) * cairo_image_surface_get_stride(w.ahead);
    // The raster just made has this writer's paper and resolution, so another length means the
    // bytes came from a different setup.
    if (ink.size() != size) {
        dropAhead(w);
        return false;
    }
    cairo_surface_flush(w.ahead);
    std::memcpy(cairo_image_surface_get_data(w.ahead), ink.data(), size);
    // Tells cairo that the pixels were changed behind its back, so that it does not go on using
    // anything it cached from them.
    cairo_surface_mark_dirty(w.ahead);
    return true;
}

bool drawAhead(Writer& w, const std::vector<Interpreter::Glyph>& glyphs) {
    // The raster is made for the first part of a sheet and gathers the later parts too, until
    // addPage drops it.
    if (!w.ahead && !startAhead(w)) return false;
    cairo_t* context = cairo_create(w.ahead);
    cairo_scale(context, w.aheadPixelsPerPoint, w.aheadPixelsPerPoint);
    const bool fine = drawSheetOn(w, context, glyphs);
    cairo_destroy(context);
    return fine;
}

bool complete(Writer& w) {
    // PNG pages are encoded in a queue, so the failure of an earlier page may come to light only
    // here.
    if (w.png && !PngPage::finish(*w.png, w.error)) return false;
    if (w.format != Format::Pdf) return true;
    // Writes what cairo kept for the end of the PDF. The status must be read before the surface is
    // destroyed, and the stream closed only after both.
    cairo_surface_finish(w.pdf);
    bool fine = cairo_surface_status(w.pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(w.pdf);
    w.pdf = nullptr;
    FILE* stream = w.pdfStream;
    w.pdfStream = nullptr;
    if (w.ownsStream) {
        fine = TempFiles::closeWritten(stream, w.name, w.error) && fine;
    } else if (std::fflush(stream) != 0 || std::ferror(stream)) {
        if (w.pdfSink.error == 0) w.pdfSink.error = errno;
        fine = false;
    }
    if (!fine && w.error.empty()) w.error = cannotWrite(w.name, w.pdfSink);
    return fine;
}

bool commit(Writer& w) {
    if (!complete(w)) return false;
    for (size_t i = 0; i < w.tempNames.size(); ++i) {
        const std::string finalName = w.format == Format::Pdf ? w.name
                                                              : pageFileName(w.name, static_cast<int>(i) + 1,
                                                                             static_cast<int>(w.tempNames.size()));
        // Checked for each final name just before it is taken, as with several pages the names are
        // known only now.
        if (isProtected(w, finalName) || !TempFiles::install(w.tempNames[i], finalName, w.error)) return false;
        w.written.push_back(finalName);
        // An empty name marks the file as moved. If page 2 of 3 fails, abandon skips the first
        // entry, discards the other two and deletes page 1 by its final name.
        w.tempNames[i].clear();
    }
    return true;
}

void abandon(Writer& w) {
    dropAhead(w);
    std::string ignored;
    // The queue is ended before the temporary files are deleted, as pages may still be in it.
    if (w.png) PngPage::finish(*w.png, ignored);
    if (w.pdf) {
        // Destroying an unfinished surface makes cairo finish it, which writes through the sink,
        // so the stream must still be open here.
        cairo_surface_destroy(w.pdf);
        w.pdf = nullptr;
    }
    if (w.pdfStream) {
        if (w.ownsStream) std::fclose(w.pdfStream);
        w.pdfStream = nullptr;
    }
    for (const std::string& tempName : w.tempNames) {
        if (!tempName.empty()) TempFiles::discard(tempName);
    }
    w.tempNames.clear();
    // Pages already moved into place are only part of the set.
    for (const std::string& finalName : w.written) unlink(finalName.c_str());
    w.written.clear();
}

}  // namespace Document
