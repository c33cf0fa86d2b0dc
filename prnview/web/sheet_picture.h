// A sheet as the page shows it: a PNG drawn as prnview draws its PNG pages, the lines of its
// text for a layer over it (to select, copy and find), and a job's pages as a PDF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interpreter.h"
#include "page_renderer.h"

namespace SheetPicture {

struct Paper {
    int32_t width = 0;  // units of 1/2160 inch
    int32_t height = 0;
    int dpi = 96;  // one pixel of the PNG a CSS pixel
    PageRenderer::Look look = PageRenderer::Look::Font;
};

// The sheet's pixels, as `prnview -o NAME.png --dpi` draws them; empty when drawing failed.
std::string png(const std::vector<Interpreter::Glyph>& glyphs, const Paper& paper);

// Its size in pixels.
int pixelWidth(const Paper& paper);
int pixelHeight(const Paper& paper);

struct Line {
    int32_t x = 0;     // where it starts on the sheet, units from the left edge
    int32_t y = 0;     // the head position it was printed at, from the top edge
    std::string text;  // UTF-8; a gap wider than a cell is a space
};

// The text of each line of the sheet, top to bottom; glyphs overstruck on one spot once.
std::vector<Line> lines(std::vector<Interpreter::Glyph> glyphs);

// The job's pages as a PDF into the stream: the bytes printed from the printer as it stood.
// False with error set.
bool jobPdf(const Interpreter::Printer& from, int fromDescriptor, int64_t at, int64_t count, const Paper& paper,
            FILE* into, std::string& error);

std::string base64(const std::string& bytes);

// A JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace SheetPicture
