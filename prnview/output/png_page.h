// Pages as PNG files: 8-bit grey when no pixel has colour (all of them, unless the font
// rendering puts colour in), at a quick zlib level with the SUB filter. A page that fits in
// one band is drawn whole and encoded on one of two threads while the next pages are drawn;
// a taller one is drawn and written a band of rows at a time, so that it takes little memory.
#pragma once

#include <cairo.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PngPage {

// The widest page: cairo draws on image surfaces of at most this many pixels a side.
constexpr int largestWidth = 32767;

// Draws the page on a context whose user space is the page in pixels, origin at its top
// left corner; the context may show only a band of it. False when drawing failed.
using Draw = std::function<bool(cairo_t*)>;

// A page file to encode: its stream is closed (flushed to the disk) once it is written.
struct Page {
    FILE* stream = nullptr;
    std::string name;  // for messages
    int width = 0;
    int height = 0;
    bool colour = false;
    std::vector<uint8_t> rows;  // grey bytes, or RGB triples, row after row
};

// The pages drawn and waiting for the encoding threads, at most a few at a time.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Page> waiting;
    bool closing = false;
    std::string error;  // the first failure
    std::vector<std::thread> workers;
    cairo_surface_t* band = nullptr;  // the drawing surface, kept from page to page

    ~Queue();
};

void start(Queue& queue);

// Draws the page and hands it to the queue, or, for a page taller than a band, draws and
// writes it here and closes the stream. False with error set on a failure known now.
bool add(Queue& queue, FILE* stream, const std::string& name, int width, int height, const Draw& draw,
         std::string& error);

// Waits until every page is written; false with error set when one failed. The queue can be
// finished more than once.
bool finish(Queue& queue, std::string& error);

}  // namespace PngPage
