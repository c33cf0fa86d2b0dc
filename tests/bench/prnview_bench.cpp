// The two looks side by side: pages of test print and pages of every glyph rendered in this
// process to PDF, SVG and PNG, in the dot look and in the smooth font, each the best of a few
// rounds; for each the CPU time, the bytes written, and the dot look's cost over the font's.
// Each rendering starts with no fonts or glyphs made, as a prnview run does, and the time of
// rendering an empty stream (fonts found, one blank page) in the same format and look is
// taken off.
// Usage: prnview_bench [PAGES [ROUNDS]]     (defaults: 154 test print pages, 3 rounds)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document.h"
#include "page_renderer.h"
#include "printer_streams.h"
#include "render_job.h"

namespace {

constexpr int32_t paperWidth = 8 * 2160 + 1080;  // prnview's default paper
constexpr int32_t paperHeight = 11 * 2160;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // the PNG encoders' threads too
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double seconds = -1;  // -1: failed
    uintmax_t bytes = 0;
    int pages = 0;
};

// Renders the stream into an empty folder of its own and sums what was written.
Figures render(const std::vector<uint8_t>& stream, const std::string& folder, const char* ending,
               PageRenderer::Look look) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Document::Format format = Document::Format::Pdf;
    const std::string output = folder + "/page%d" + ending;
    Document::formatOfName(output, format);
    Figures f;
    PageRenderer::releaseFonts();
    const double started = cpuSeconds();
    Document::Writer writer;
    RenderJob::Job job;
    bool fine = Document::open(writer, format, output, paperWidth, paperHeight, 150, look);
    if (fine) {
        RenderJob::begin(job, writer, paperHeight, stderr);
        fine = RenderJob::feed(job, stream.data(), stream.size()) && RenderJob::end(job) && Document::commit(writer);
    }
    if (!fine) {
        Document::abandon(writer);
        std::fprintf(stderr, "prnview_bench: %s\n", writer.error.c_str());
        return f;
    }
    f.seconds = cpuSeconds() - started;
    f.pages = writer.pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) f.bytes += entry.file_size();
    return f;
}

struct Capture {
    std::string name;
    std::vector<uint8_t> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 154;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (pages < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: prnview_bench [PAGES [ROUNDS]]\n");
        return 2;
    }
    char pattern[] = "/tmp/prnview-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string directory = pattern;

    const Capture captures[] = {
        {std::to_string(pages) + " pages of test print", PrinterStreams::testPrintPages(pages)},
        {"every glyph in 4 pitches and 8 styles, 20 times", PrinterStreams::everyGlyph(20)},
    };
    const char* const endings[] = {".pdf", ".svg", ".png"};
    const PageRenderer::Look looks[] = {PageRenderer::Look::Font, PageRenderer::Look::Dots};
    std::printf("best CPU ms of %d rounds and bytes written; \"x font\": the dot look over the font\n", rounds);
    for (const Capture& capture : captures) {
        std::printf("\n%s (%zu bytes)\n", capture.name.c_str(), capture.bytes.size());
        std::printf("  %-6s %6s %12s %14s %12s %14s %8s %8s\n", "format", "pages", "font ms", "font bytes", "dots ms",
                    "dots bytes", "x font", "x bytes");
        for (const char* ending : endings) {
            Figures best[2];
            for (int round = 0; round < rounds; ++round) {
                for (int look = 0; look < 2; ++look) {
                    const Figures empty = render({}, directory + "/out", ending, looks[look]);
                    Figures f = render(capture.bytes, directory + "/out", ending, looks[look]);
                    if (f.seconds < 0 || empty.seconds < 0) return 1;
                    f.seconds -= empty.seconds;
                    if (best[look].seconds < 0 || f.seconds < best[look].seconds) best[look] = f;
                }
            }
            std::printf("  %-6s %6d %12.1f %14ju %12.1f %14ju %8.2f %8.2f\n", ending + 1, best[0].pages,
                        best[0].seconds * 1000, best[0].bytes, best[1].seconds * 1000, best[1].bytes,
                        best[1].seconds / best[0].seconds, double(best[1].bytes) / double(best[0].bytes));
        }
    }
    PageRenderer::releaseFonts();
    std::filesystem::remove_all(directory);
    return 0;
}
