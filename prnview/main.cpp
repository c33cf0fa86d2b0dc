// prnview: a virtual dot-matrix printer. Reads a captured printer byte stream and writes the
// pages the printer would have printed, as PDF, PNG or SVG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "options.h"
#include "page_renderer.h"
#include "render_job.h"
#include "temp_files.h"

namespace {

// feed takes the stream in pieces, so a capture of any length needs no more input buffer than
// these 65536 bytes.
constexpr size_t readSize = 1 << 16;

// Returns exit status 1, so that main can report and leave in one statement. A bad command line
// has its own status, 2.
int fail(const std::string& message) {
    std::fprintf(stderr, "prnview: %s\n", message.c_str());
    return 1;
}

std::string inputName(const Options::Settings& settings) {
    return settings.input.empty() ? "standard input" : settings.input;
}

}  // namespace

int main(int argc, char** argv) {
    Options::Settings settings;
    const std::string problem = Options::parse(argc, argv, settings);
    if (!problem.empty()) {
        std::fprintf(stderr, "prnview: %s\nTry 'prnview --help' for more information.\n", problem.c_str());
        return 2;
    }
    if (settings.help) {
        std::fputs(Options::usage, stdout);
        return 0;
    }
    if (settings.version) {
        std::fputs(Options::version, stdout);
        return 0;
    }

    FILE* input = settings.input.empty() ? stdin : std::fopen(settings.input.c_str(), "rb");
    if (!input) return fail("cannot read " + settings.input + ": " + std::strerror(errno));

    // Comes before Document::open, which for a PDF already creates a temporary file.
    TempFiles::discardOnSignals();
    Document::Writer writer;
    RenderJob::Job job;
    bool fine = Document::open(writer, settings.format, settings.output, settings.paperWidth,
                               settings.paperHeight, settings.dpi,
                               settings.dots ? PageRenderer::Look::Dots : PageRenderer::Look::Font);
    std::string error = writer.error;
    if (fine) {
        RenderJob::begin(job, writer, settings.paperHeight, stderr);
        std::vector<uint8_t> buffer(readSize);
        size_t got = 0;
        // fread gives 0 both at the end of the stream and on an error; ferror below tells the two
        // apart. A piece that feed refuses ends the loop as well.
        while (fine && (got = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) {
            fine = RenderJob::feed(job, buffer.data(), got);
        }
        if (fine && std::ferror(input)) {
            error = "cannot read " + inputName(settings) + ": " + std::strerror(errno);
            fine = false;
        }
        // Each step runs only if all before it worked, so no page gets its final name when the
        // stream could not be read to its end.
        fine = fine && RenderJob::end(job) && Document::commit(writer);
        // A read error, worded above, goes before whatever the writer has to say.
        if (error.empty()) error = writer.error;
    }
    if (input != stdin) std::fclose(input);
    PageRenderer::releaseFonts();
    if (!fine) {
        // Needed after a failed open or commit too: a temporary file may exist, and some pages may
        // already have their final names.
        Document::abandon(writer);
        return fail(error + "; nothing written");
    }
    // Empty input is no failure: the output has been written, and the status stays 0.
    if (job.printer.offset == 0) {
        std::fprintf(stderr, "prnview: %s is empty; the page is blank\n", inputName(settings).c_str());
    }
    return 0;
}
