/*
 * Turns a sheet's glyphs into a PNG and into lines of text, and a stretch of job bytes into a PDF.
 * The picture and the text come from the same glyph list and the same units, so the text can be
 * laid over the picture. base64 and jsonString then make bytes and text fit to stand inside JSON.
 * The PNG and the PDF both go through PageRenderer, and both take its notes afterwards so that
 * they don't stay behind.
 */
#include "sheet_picture.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>

#include "cp437.h"
#include "document.h"
#include "render_job.h"

namespace SheetPicture {

namespace {

// Cairo hands over the PNG in pieces, so each is added to the string that png() passes as closure.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

double pixelsPerPoint(const Paper& paper) { return paper.dpi / 72.0; }

}  // namespace

// Units become points, then pixels: 18360 units are 612 points, and at 96 dpi 816 pixels.
int pixelWidth(const Paper& paper) {
    return Document::pngSide(paper.width / PageRenderer::unitsPerPoint, pixelsPerPoint(paper));
}

int pixelHeight(const Paper& paper) {
    return Document::pngSide(paper.height / PageRenderer::unitsPerPoint, pixelsPerPoint(paper));
}

std::string png(const std::vector<Interpreter::Glyph>& glyphs, const Paper& paper) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelWidth(paper), pixelHeight(paper));
    cairo_t* context = cairo_create(surface);
    cairo_scale(context, pixelsPerPoint(paper), pixelsPerPoint(paper));
    // A new RGB24 surface is all zero, which is black, so the paper has to be painted white first.
    cairo_set_source_rgb(context, 1, 1, 1);
    cairo_paint(context);
    bool fine = PageRenderer::drawSheet(context, glyphs, paper.look) && cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    PageRenderer::takeNotes();  // the pages themselves tell them
    std::string bytes;
    fine = fine && cairo_surface_write_to_png_stream(surface, appendTo, &bytes) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    // A write that fails halfway leaves part of a PNG in bytes; the caller gets an empty string
    // instead.
    return fine ? bytes : std::string();
}

std::vector<Line> lines(std::vector<Interpreter::Glyph> glyphs) {
    // Stable, so glyphs on one spot keep the order they were struck in and the loop below keeps
    // the first of them.
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const Interpreter::Glyph& a, const Interpreter::Glyph& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    constexpr int32_t widestGap = 200;  // cells: more tells nothing and would only grow the text
    std::vector<Line> found;
    const Interpreter::Glyph* last = nullptr;
    for (const Interpreter::Glyph& g : glyphs) {
        if (!last || last->y != g.y) {
            found.push_back({g.x, g.y, ""});
        } else if (g.x == last->x) {
            continue;  // struck again on the spot, or overstruck
        } else {
            const int32_t cell = std::max(1, last->width);
            const int32_t gap = g.x - (last->x + last->width);
            // Rounds to whole cells of the glyph before. With a cell of 216, a gap of 107 adds
            // nothing, 108 to 323 one space, 324 two. The cell is at least 1, so a zero width
            // can't divide by zero.
            if (gap >= cell / 2)
                found.back().text.append(static_cast<size_t>(std::min(widestGap, (gap + cell / 2) / cell)), ' ');
        }
        found.back().text += Cp437::printedUtf8(g.code);
        last = &g;
    }
    return found;
}

bool jobPdf(const Interpreter::Printer& from, int fromDescriptor, int64_t at, int64_t count, const Paper& paper,
            FILE* into, std::string& error) {
    Document::Writer writer;
    if (!Document::openOnto(writer, into, "the job's PDF", paper.width, paper.height, paper.look)) {
        error = writer.error;
        return false;
    }
    RenderJob::Job job;
    RenderJob::begin(job, writer, paper.height, nullptr);
    // The job is replayed from a copy of the printer as it stood before these bytes, so pitch,
    // position and the like carry over. Earlier events and warnings are emptied out of the copy.
    job.printer = from;
    job.printer.events.clear();
    job.printer.warnings.clear();
    job.printer.paperLines = -1;  // it took these bytes, so they fit on its paper
    job.sheetsDrawn = from.sheet;
    std::vector<uint8_t> buffer(1 << 16);
    bool fine = true;
    for (int64_t done = 0; fine && done < count;) {
        // pread takes its own offset and leaves the descriptor's file position alone. A short read
        // is fine, as done moves on by what came; 100000 bytes take at least two rounds.
        const ssize_t got =
            pread(fromDescriptor, buffer.data(),
                  static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buffer.size()))), at + done);
        // Zero means the file ended before count bytes; without this stop the loop would go on
        // forever.
        if (got <= 0) {
            error = "cannot read back the job's bytes";
            fine = false;
            break;
        }
        fine = RenderJob::feed(job, buffer.data(), static_cast<size_t>(got));
        done += got;
    }
    fine = fine && RenderJob::end(job);
    if (fine && writer.pages == 0) fine = Document::addPage(writer, {});  // a job that printed nothing
    fine = fine && Document::complete(writer);
    // A read error has already set its own text and keeps it. The writer's error is copied before
    // the writer is abandoned, which happens after success too.
    if (!fine && error.empty()) error = writer.error;
    Document::abandon(writer);
    PageRenderer::takeNotes();
    return fine;
}

std::string base64(const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = static_cast<uint8_t>(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? static_cast<uint8_t>(bytes[i + 2]) : 0;
        // Missing bytes count as zero here and show as = below: "fo" is 66 6f 00, whose digits 25,
        // 38 and 60 give "Zm8=".
        const uint32_t triple = a << 16 | b << 8 | c;
        out += digits[triple >> 18 & 63];
        out += digits[triple >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[triple >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[triple & 63] : '=';
    }
    return out;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else if (c == '<') {
            out += "\\u003c";  // never "</script>" or a tag, wherever the text ends up
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace SheetPicture
