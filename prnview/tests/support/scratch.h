// Helpers for the tests that run prnview and the poppler tools: a scratch directory,
// running a shell command, reading rasterised pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Scratch {

// A fresh directory, removed with everything in it when the object goes.
struct Directory {
    Directory();
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const;  // sorted, hidden ones included
};

struct Result {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a command line in the shell, standard input from /dev/null unless the command says.
Result run(const std::string& command);

std::string quoted(const std::string& text);
bool toolAvailable(const char* name);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string readFile(const std::string& path);

// A grey page as pdftoppm writes it with -gray: one byte per pixel, 0 is black.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool inked(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] < 128; }
};

bool readPgm(const std::string& path, GreyImage& image);

// Rasterises every page of a PDF at the resolution; empty when pdftoppm fails.
std::vector<GreyImage> rasterise(const std::string& pdf, int dpi, const Directory& into);

// The page count that pdfinfo reports, or -1.
int pdfPageCount(const std::string& pdf);

}  // namespace Scratch
