// Times the rendering of 1,000 pages of test print to one PDF, from the byte stream in
// memory to the file on disk. Usage: prnview_bench [OUTPUT.pdf]
#include <chrono>
#include <cstdio>
#include <string>

#include "document.h"
#include "page_renderer.h"
#include "printer_streams.h"
#include "render_job.h"

namespace {

constexpr int pages = 1000;
constexpr int linesPerPage = 66;  // 11-inch sheets at 1/6 inch

// Test prints of 200 lines, re-run until exactly 1,000 sheets are full.
std::vector<uint8_t> testPrintStream() {
    PrinterStreams::Channel channel;
    int lines = 0;
    constexpr int linesPerRun = 100 + 1 + 100 + 1 + 1;
    for (; lines + linesPerRun <= pages * linesPerPage; lines += linesPerRun) {
        PrinterStreams::testPrint(channel, 200);
    }
    for (; lines < pages * linesPerPage; ++lines) {
        PrinterStreams::printText(channel, PrinterStreams::firstSentence);
        PrinterStreams::lineEnd(channel);
    }
    return channel.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string output = argc > 1 ? argv[1] : "/tmp/prnview_bench.pdf";
    const std::vector<uint8_t> stream = testPrintStream();

    const auto started = std::chrono::steady_clock::now();
    Document::Writer writer;
    RenderJob::Job job;
    bool fine = Document::open(writer, Document::Format::Pdf, output, 8 * 2160 + 1080, 11 * 2160, 150,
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
