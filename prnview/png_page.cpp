/*
 * Draws a page through a callback into one reused cairo surface, band by band from the top, and
 * hands the rows to libpng. write owns the surface and the row buffer and tries a grey file first.
 * When a row turns out to have colour, that attempt is dropped, the stream is emptied and the page
 * is drawn again from its top, so the callback must be able to go over the page twice.
 */
#include "png_page.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

namespace PngPage {

namespace {

constexpr size_t bandBytes = size_t{32} << 20;
constexpr int zlibLevel = 1;

enum class Outcome { Written, HasColour, Failed };

// Must not return to libpng: the jump lands at the setjmp in writeAs, with 1 so that the failure
// branch is taken.
extern "C" void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void pngWarning(png_structp, png_const_charp) {}

// A band row of cairo's pixels (0x00RRGGBB) as grey bytes; false when a pixel has colour.
// No early way out, so that the loop vectorises.
bool greyRow(const uint32_t* pixels, int width, uint8_t* out) {
    // Equal channels XOR to 0, and OR keeps any bit once set: 0x00808080 leaves 0, while
    // 0x00808180 gives 0x80 ^ 0x81 = 1, a coloured row.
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

bool drawBand(cairo_surface_t* band, int top, const Draw& draw) {
    cairo_t* context = cairo_create(band);
    // Brings page row top to band row 0. The surface is not cleared between bands, so pixels that
    // draw leaves alone keep what the previous band put there.
    cairo_translate(context, 0, -top);
    const bool drawn = draw(context) && cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    // writeAs reads the pixels directly, so cairo must have finished any drawing it held back.
    cairo_surface_flush(band);
    return drawn;
}

// One writing of the page, in grey or in colour. Only libpng may jump out of it, back to the
// setjmp here, so nothing between has a destructor to miss.
Outcome writeAs(bool colour, FILE* stream, int width, int height, cairo_surface_t* band, int bandRows,
                const Draw& draw, std::vector<uint8_t>& row, bool& drawFailed) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return Outcome::Failed;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Outcome::Failed;
    }
    // png and info are set before this point and unchanged until destroyed, so they are still
    // valid after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Outcome::Failed;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);

    const unsigned char* data = cairo_image_surface_get_data(band);
    const int stride = cairo_image_surface_get_stride(band);
    for (int top = 0; top < height; top += bandRows) {
        if (!drawBand(band, top, draw)) {
            drawFailed = true;
            png_destroy_write_struct(&png, &info);
            return Outcome::Failed;
        }
        // The last band may be short: 20000 rows in bands of 8388 start at 0, 8388 and 16776,
        // which leaves 3224.
        const int rows = std::min(bandRows, height - top);
        for (int y = 0; y < rows; ++y) {
            const auto* pixels = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
            if (colour) {
                colourRow(pixels, width, row.data());
            } else if (!greyRow(pixels, width, row.data())) {
                png_destroy_write_struct(&png, &info);
                return Outcome::HasColour;
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Outcome::Written;
}

}  // namespace

bool write(FILE* stream, int width, int height, const Draw& draw, std::string& error) {
    // At 1000 pixels a row, 33554432 / 4000 gives 8388 rows, or the height if that is less. Width
    // and height must be at least 1: the width divides, and clamp needs its bounds in order.
    const int bandRows = static_cast<int>(std::clamp<size_t>(bandBytes / (size_t{4} * width), 1, height));
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, bandRows);
    if (cairo_surface_status(band) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(band);
        error = "not enough memory to draw a page of " + std::to_string(width) + " pixels a row";
        return false;
    }
    // Sized for colour; grey uses the first third. It lives here because a jump inside writeAs
    // would skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    bool drawFailed = false;
    Outcome outcome = writeAs(false, stream, width, height, band, bandRows, draw, row, drawFailed);
    if (outcome == Outcome::HasColour) {
        // Found late in the page: start the file again, in colour.
        std::fflush(stream);
        // Without the flush, grey bytes still buffered would land in the emptied file. Truncating
        // does not move the file offset, hence the rewind. A stream that cannot be truncated, such
        // as a pipe, ends as a failure.
        if (ftruncate(fileno(stream), 0) == 0) {
            std::rewind(stream);
            outcome = writeAs(true, stream, width, height, band, bandRows, draw, row, drawFailed);
        } else {
            outcome = Outcome::Failed;
        }
    }
    cairo_surface_destroy(band);
    if (outcome == Outcome::Written) return true;
    if (error.empty()) error = drawFailed ? "cannot draw the page" : "cannot write the page";
    return false;
}

}  // namespace PngPage
