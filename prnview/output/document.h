// The output document: a multi-page PDF, or one PNG or SVG file per sheet. Pages are drawn
// as the interpreter finishes them; nothing gets its final name before commit.
#pragma once

#include <cairo.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "interpreter.h"
#include "page_renderer.h"
#include "png_page.h"

namespace Document {

enum class Format : uint8_t { Pdf, Png, Svg };

// The format named by the ending of the output name (.pdf, .png, .svg, in any case).
bool formatOfName(const std::string& name, Format& format);

// The file of one page for PNG and SVG: "%d" in the name becomes the page number; without it,
// a single page keeps the name and several pages get "-1", "-2", ... before the ending.
std::string pageFileName(const std::string& name, int page, int pageCount);

// The name of one job's output: "%j" in the name becomes the job's number.
std::string jobFileName(const std::string& name, int job);

// The kinds of glyph drawn in a session (a code in one style, pitch and advance) in the order
// they were met, for every PDF of the session to carry the same fonts: cairo embeds a subset of
// the glyphs each document uses, and the subsets of the same glyphs are the same bytes, which
// PdfJoin keeps once.
struct Kinds {
    std::vector<Interpreter::Glyph> glyphs;
    std::set<uint64_t> seen;
};

// Notes the kinds of the glyphs: a style and pitch met for the first time brings the
// printable ASCII characters along, which most pages are made of.
void noteKinds(Kinds& kinds, const std::vector<Interpreter::Glyph>& glyphs);

// Pixels of a PNG page side of the given length.
int pngSide(double points, double pixelsPerPoint);

// Where cairo's bytes go, and the error of the write that failed.
struct Sink {
    FILE* stream = nullptr;
    int error = 0;
};

struct Writer {
    Format format = Format::Pdf;
    std::string name;
    double widthPoints = 0;
    double heightPoints = 0;
    double pixelsPerPoint = 1;
    PageRenderer::Look look = PageRenderer::Look::Font;
    cairo_surface_t* pdf = nullptr;
    cairo_surface_t* ahead = nullptr;  // ink of the current sheet drawn ahead, as a mask
    double aheadPixelsPerPoint = 1;
    FILE* pdfStream = nullptr;
    bool ownsStream = true;               // false: the PDF goes into a stream of the caller's
    Sink pdfSink;                         // the writer stays in place while the PDF is open
    std::unique_ptr<PngPage::Queue> png;  // PNG pages being encoded
    std::vector<std::string> tempNames;   // one per output file, in page order
    int pages = 0;
    std::vector<std::string> written;  // final names, after commit
    bool guarded = false;              // an input file no output may replace:
    dev_t guardedDevice = 0;
    ino_t guardedInode = 0;
    Kinds* kinds = nullptr;  // PDF: the kinds of glyph drawn are noted here
    bool primed = false;     // PDF: its first page is prime's, not the document's
    std::string error;
};

// paperWidth and paperHeight in units of 1/2160 inch; dpi matters for PNG only.
bool open(Writer& writer, Format format, const std::string& name, int32_t paperWidth, int32_t paperHeight, int dpi,
          PageRenderer::Look look);

// A PDF written into the caller's stream, which stays open: each object on its own and one
// cross-reference table (PDF 1.4), as PdfJoin takes them. There is nothing to commit; complete
// ends it.
bool openOnto(Writer& writer, FILE* stream, const std::string& name, int32_t paperWidth, int32_t paperHeight,
              PageRenderer::Look look);

// Draws, on a first page that is not one of the document's, a glyph of every kind met, and the
// printable ASCII characters in every style and pitch met: so that the font subsets
// stay the same from one document to the next, while no new kind comes.
bool prime(Writer& writer, const Kinds& kinds);

// No output file will be put in place over this file (the input).
void protect(Writer& writer, dev_t device, ino_t inode);

// Whether name is the protected file; true with the error set.
bool isProtected(Writer& writer, const std::string& name);

// Draws glyphs of the current sheet now, onto a raster of the sheet that the page gets when
// it is added: for a sheet with more glyphs than are kept for it.
bool drawAhead(Writer& writer, const std::vector<Interpreter::Glyph>& glyphs);

bool addPage(Writer& writer, const std::vector<Interpreter::Glyph>& glyphs);

// The ink drawn ahead on the current sheet, as the raster's bytes ("" when none), for the
// sheet to be taken up again by a writer opened the same way.
std::string aheadInk(const Writer& writer);

// Takes up ink drawn ahead by a writer opened the same way; false when the bytes are not
// such a raster (nothing is taken then).
bool takeAheadInk(Writer& writer, const std::string& ink);

// Completes the files, which keep their temporary names (tempNames, in page order) for the
// caller to put in place.
bool complete(Writer& writer);

// Completes the files and gives them their final names.
bool commit(Writer& writer);

// Deletes whatever was written; for any failure before or during commit.
void abandon(Writer& writer);

}  // namespace Document
