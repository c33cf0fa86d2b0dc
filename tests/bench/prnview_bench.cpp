// Times the rendering of pages of test print, from the byte stream in memory to the files on
// disk. The ending of OUTPUT chooses the format, as for prnview.
// Usage: prnview_bench [OUTPUT [PAGES]]     (defaults: /tmp/prnview_bench.pdf 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document.h"
#include "page_renderer.h"
#include "printer_streams.h"
#include "render_job.h"

int main(int argc, char** argv) {
    const std::string output = argc > 1 ? argv[1] : "/tmp/prnview_bench.pdf";
    const int pages = argc > 2 ? std::atoi(argv[2]) : 1000;
    Document::Format format = Document::Format::Pdf;
    if (pages < 1 || !Document::formatOfName(output, format)) {
        std::fprintf(stderr, "usage: prnview_bench [OUTPUT.pdf|.png|.svg [PAGES]]\n");
        return 2;
    }
    const std::vector<uint8_t> stream = PrinterStreams::testPrintPages(pages);

    const auto started = std::chrono::steady_clock::now();
    Document::Writer writer;
    RenderJob::Job job;
    bool fine = Document::open(writer, format, output, 8 * 2160 + 1080, 11 * 2160, 150,
                               PageRenderer::Look::Font);
    if (fine) {
        RenderJob::begin(job, writer, 11 * 2160, stderr);
        fine = RenderJob::feed(job, stream.data(), stream.size()) && RenderJob::end(job) &&
               Document::commit(writer);
    }
    const auto stopped = std::chrono::steady_clock::now();
    PageRenderer::releaseFonts();
    if (!fine) {
        Document::abandon(writer);
        std::fprintf(stderr, "prnview_bench: %s\n", writer.error.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(stopped - started).count();
    std::printf("%d pages of test print (%zu bytes) to %s in %.3f s (%.0f pages/s)\n", writer.pages,
                stream.size(), output.c_str(), seconds, writer.pages / seconds);
    return writer.pages == pages ? 0 : 1;
}
