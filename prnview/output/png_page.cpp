/*
 * Turns pages drawn through cairo into PNG files, in grey when no pixel has colour. A page that
 * fits in one band is drawn into memory by the thread that calls add, then passes through a short
 * waiting list to threads that encode it; a taller page is drawn and encoded within add itself.
 * The queue's mutex covers the waiting list, the closing flag and the first error, while the
 * drawing surface is used without it and so belongs to the calling thread. Call start before add,
 * since without workers a full list would block add for good, and finish at the end to learn
 * whether the queued pages were written.
 */
#include "png_page.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>

#include "temp_files.h"

namespace PngPage {

namespace {

constexpr size_t bandBytes = size_t{32} << 20;
constexpr int zlibLevel = 1;
// Bounds memory: at most two pages wait, one is with each encoding thread and one is held by a
// blocked add.
constexpr size_t pagesWaiting = 2;
// Encoding takes longer than drawing: two threads keep up with one that draws.
constexpr int encodingThreads = 2;

// libpng requires that its error handler does not return; the jump lands at the setjmp in encode.
extern "C" void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void pngWarning(png_structp, png_const_charp) {}

// A row of cairo's pixels (0x00RRGGBB) as grey bytes; false when a pixel has colour.
// No early way out, so that the loop vectorises.
bool greyRow(const uint32_t* pixels, int width, uint8_t* out) {
    // Gathers every difference of green and blue from red: 0x00808080 adds 0, 0x00808180 adds 1,
    // and one set bit marks the whole row as coloured.
    uint32_t colour = 0;
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[x];
        const uint32_t r = (p >> 16) & 0xff;
        colour |= (r ^ ((p >> 8) & 0xff)) | (r ^ (p & 0xff));
        out[x] = static_cast<uint8_t>(r);
    }
    return colour == 0;
}

void colourRow(const uint32_t* pixels, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[x];
        out[3 * x] = static_cast<uint8_t>(p >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(p >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(p);
    }
}

// A pixel takes 4 bytes, so a width of 5000 gives 33554432 / 20000 = 1677 rows. At least one row
// is given however wide the page, and never more than height, so a result equal to height means
// the page fits. Both sizes must be above zero.
int rowsPerBand(int width, int height) {
    return static_cast<int>(std::clamp<size_t>(bandBytes / (size_t{4} * width), 1, height));
}

// The queue's drawing surface, made anew when the size changes.
cairo_surface_t* bandSurface(Queue& q, int width, int rows) {
    if (q.band && (cairo_image_surface_get_width(q.band) != width || cairo_image_surface_get_height(q.band) != rows)) {
        cairo_surface_destroy(q.band);
        q.band = nullptr;
    }
    if (!q.band) q.band = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, rows);
    return cairo_surface_status(q.band) == CAIRO_STATUS_SUCCESS ? q.band : nullptr;
}

// Moves the page up by top, so that page row top lands on row 0 of the band. The surface still
// holds the previous band or page, so draw has to paint the background too.
bool drawBand(cairo_surface_t* band, int top, const Draw& draw) {
    cairo_t* context = cairo_create(band);
    cairo_translate(context, 0, -top);
    const bool drawn = draw(context) && cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    // cairo asks for a flush before the pixels are read directly.
    cairo_surface_flush(band);
    return drawn;
}

const uint32_t* bandRow(cairo_surface_t* band, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(band) +
                                             static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(band));
}

// Where the rows of one writing come from: the next row, or nullptr when it cannot be had
// (drawing failed, or a grey writing met colour).
using NextRow = std::function<const uint8_t*()>;

// Stopped means nextRow gave no row, Failed that libpng could not go on; only the former may lead
// to a second try in colour.
enum class Outcome { Written, Stopped, Failed };

// One writing of a page. Only libpng may jump out of it, back to the setjmp here, so nothing
// in between has a destructor to miss.
Outcome encode(FILE* stream, int width, int height, bool colour, const NextRow& nextRow) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return Outcome::Failed;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Outcome::Failed;
    }
    // Set once both structs exist, so that the clean-up here can free both whichever later libpng
    // call fails.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Outcome::Failed;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = nextRow();
        if (!row) {
            png_destroy_write_struct(&png, &info);
            return Outcome::Stopped;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Outcome::Written;
}

// A page taller than a band: drawn band after band into the file. A grey writing that meets
// colour starts the file again in colour.
bool writeInBands(Queue& q, FILE* stream, int width, int height, const Draw& draw, std::string& error) {
    const int bandRows = rowsPerBand(width, height);
    cairo_surface_t* band = bandSurface(q, width, bandRows);
    if (!band) {
        error = "not enough memory to draw a page of " + std::to_string(width) + " pixels a row";
        return false;
    }
    // Sized for colour; a grey row uses the first third.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    bool drawFailed = false;
    Outcome outcome = Outcome::Stopped;
    for (const bool colour : {false, true}) {
        int y = 0;
        const NextRow nextRow = [&]() -> const uint8_t* {
            // With bands of 1677 rows, row 1677 draws the next band from there and is then read
            // from its row 0.
            if (y % bandRows == 0 && !drawBand(band, y, draw)) {
                drawFailed = true;
                return nullptr;
            }
            const uint32_t* pixels = bandRow(band, y++ % bandRows);
            if (colour) colourRow(pixels, width, row.data());
            else if (!greyRow(pixels, width, row.data())) return nullptr;
            return row.data();
        };
        outcome = encode(stream, width, height, colour, nextRow);
        // Stopped without a failed drawing can only come from the grey pass meeting colour, so
        // just that case goes round again.
        if (outcome != Outcome::Stopped || drawFailed) break;
        // Buffered bytes must leave the stream before the file is cut, or they would be written
        // after it.
        std::fflush(stream);
        if (ftruncate(fileno(stream), 0) != 0) break;
        std::rewind(stream);
    }
    if (outcome == Outcome::Written) return true;
    error = drawFailed ? "cannot draw the page" : "cannot write the page";
    return false;
}

// A page that fits in one band, drawn into memory: grey when it can be.
bool drawWhole(Queue& q, Page& page, const Draw& draw, std::string& error) {
    cairo_surface_t* band = bandSurface(q, page.width, page.height);
    if (!band || !drawBand(band, 0, draw)) {
        error = band ? "cannot draw the page" : "not enough memory to draw the page";
        return false;
    }
    const auto width = static_cast<size_t>(page.width);
    page.rows.resize(width * page.height);
    for (int y = 0; y < page.height && !page.colour; ++y) {
        page.colour = !greyRow(bandRow(band, y), page.width, page.rows.data() + y * width);
    }
    // Converts again from row 0 of the surface, because the grey bytes kept only the red channel.
    if (page.colour) {
        page.rows.resize(3 * width * page.height);
        for (int y = 0; y < page.height; ++y) colourRow(bandRow(band, y), page.width, page.rows.data() + 3 * y * width);
    }
    return true;
}

void writeWaitingPages(Queue& q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        q.changed.wait(lock, [&] { return q.closing || !q.waiting.empty(); });
        // Closing alone does not end a worker: pages still waiting are encoded first.
        if (q.waiting.empty()) return;
        Page page = std::move(q.waiting.front());
        q.waiting.pop_front();
        // Workers and add wait on the same condition, so waking just one could miss the add that
        // needs the free place.
        q.changed.notify_all();
        // Encoding runs unlocked, since the page now belongs to this thread alone.
        lock.unlock();

        const size_t rowBytes = static_cast<size_t>(page.width) * (page.colour ? 3 : 1);
        int y = 0;
        const NextRow nextRow = [&]() { return page.rows.data() + rowBytes * y++; };
        std::string error;
        const bool written = encode(page.stream, page.width, page.height, page.colour, nextRow) == Outcome::Written;
        const bool closed = TempFiles::closeWritten(page.stream, page.name, error);
        lock.lock();
        // Keeps the first failure only; the worker goes on with later pages, and finish reports
        // it.
        if (q.error.empty() && !(written && closed)) q.error = written ? error : "cannot write " + page.name;
    }
}

}  // namespace

// Joins the workers, as destroying a running std::thread would end the program. After an earlier
// finish there is nothing left to join or free.
Queue::~Queue() {
    std::string ignored;
    finish(*this, ignored);
}

void start(Queue& q) {
    q.closing = false;
    q.error.clear();
    for (int i = 0; i < encodingThreads; ++i) q.workers.emplace_back(writeWaitingPages, std::ref(q));
}

// Takes over the stream whatever the result. For a page that fits in a band, true means drawn and
// queued, not yet written.
bool add(Queue& q, FILE* stream, const std::string& name, int width, int height, const Draw& draw, std::string& error) {
    if (rowsPerBand(width, height) < height) {
        const bool written = writeInBands(q, stream, width, height, draw, error);
        // The close comes first in the condition so that it also happens after a failed writing.
        return TempFiles::closeWritten(stream, name, error) && written;
    }
    Page page;
    page.stream = stream;
    page.name = name;
    page.width = width;
    page.height = height;
    if (!drawWhole(q, page, draw, error)) {
        std::fclose(stream);
        return false;
    }
    std::unique_lock<std::mutex> lock(q.mutex);
    q.changed.wait(lock, [&] { return q.waiting.size() < pagesWaiting; });
    q.waiting.push_back(std::move(page));
    q.changed.notify_all();
    return true;
}

bool finish(Queue& q, std::string& error) {
    {
        // Set under the mutex, so that a worker about to sleep cannot miss the change.
        const std::lock_guard<std::mutex> lock(q.mutex);
        q.closing = true;
    }
    q.changed.notify_all();
    for (std::thread& worker : q.workers) worker.join();
    q.workers.clear();
    if (q.band) cairo_surface_destroy(q.band);
    q.band = nullptr;
    // Read without the lock, as the workers have ended. An error the caller already holds is kept
    // over the queue's.
    if (q.error.empty()) return true;
    if (error.empty()) error = q.error;
    return false;
}

}  // namespace PngPage
