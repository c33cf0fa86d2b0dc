// One page as a PNG file, drawn and written a band of rows at a time, so that a page of any
// height takes little memory. Pages without colour (all of them, unless the font rendering
// puts colour in) are written as 8-bit grey, at a quick zlib level with the SUB filter.
#pragma once

#include <cairo.h>

#include <cstdio>
#include <functional>
#include <string>

namespace PngPage {

// The widest page: cairo draws on image surfaces of at most this many pixels a side.
constexpr int largestWidth = 32767;

// Draws the page on a context whose user space is the page in pixels, origin at its top
// left corner; the context shows only the band being drawn. False when drawing failed.
using Draw = std::function<bool(cairo_t*)>;

// Writes the page of width x height pixels to the stream. False with error set when it could
// not be drawn or written.
bool write(FILE* stream, int width, int height, const Draw& draw, std::string& error);

}  // namespace PngPage
