// prnview: a virtual dot-matrix printer. Reads a captured printer byte stream and writes the
// pages the printer would have printed, as PDF, PNG or SVG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "document.h"
#include "messages.h"
#include "options.h"
#include "page_renderer.h"
#include "print_server.h"
#include "render_file.h"
#include "temp_files.h"

namespace {

int fail(const std::string& message) {
    Messages::tell(message);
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
        Messages::tell(problem);
        std::fputs("Try 'prnview --help' for more information.\n", stderr);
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

    // The print server installs handlers of its own for SIGINT and SIGTERM later, so while it runs
    // its orderly stop replaces whatever is set for those two here.
    TempFiles::discardOnSignals();
    if (!settings.listen.empty()) {
        const int status = PrintServer::run(settings);
        PageRenderer::releaseFonts();
        return status;
    }

    settings.output = Document::jobFileName(settings.output, 1);  // a capture is one job
    FILE* input = settings.input.empty() ? stdin : std::fopen(settings.input.c_str(), "rb");
    // Only a named file can fail here, since stdin is a stream already, so the message has a name
    // to give.
    if (!input) return fail("cannot read " + settings.input + ": " + std::strerror(errno));

    const RenderFile::Outcome outcome = RenderFile::render(input, inputName(settings), settings);
    if (input != stdin) std::fclose(input);
    // Released before the outcome is looked at, so that the failing and the good path share it.
    PageRenderer::releaseFonts();
    if (!outcome.fine) return fail(outcome.error);
    // An empty capture is no failure: the note goes to standard error and the exit status stays 0.
    if (outcome.bytes == 0) {
        Messages::tell(inputName(settings) + " is empty; the page is blank");
    }
    return 0;
}
