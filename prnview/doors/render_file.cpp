/*
 * Opens a document writer, passes the input through a render job in blocks, and commits the pages
 * only when reading, drawing and ending the job have all succeeded. One flag carries success
 * through these steps, and once it is false the writer is abandoned and the first error kept is
 * returned.
 */
#include "render_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "document.h"
#include "page_renderer.h"
#include "render_job.h"

namespace RenderFile {

namespace {

constexpr size_t readSize = 1 << 16;

}  // namespace

Outcome render(FILE* input, const std::string& inputName, const Options::Settings& settings,
               std::set<std::string>* told) {
    Outcome outcome;
    Document::Writer writer;
    RenderJob::Job job;
    bool fine = Document::open(writer, settings.format, settings.output, settings.paperWidth, settings.paperHeight,
                               settings.dpi, settings.dots ? PageRenderer::Look::Dots : PageRenderer::Look::Font);
    struct stat inputFile {};
    // Device and inode identify the input whatever path leads to it; pipes and terminals are not
    // regular files and need no protection.
    if (fstat(fileno(input), &inputFile) == 0 && S_ISREG(inputFile.st_mode)) {
        Document::protect(writer, inputFile.st_dev, inputFile.st_ino);
        // The name as given is checked before anything is drawn; page names at commit.
        if (fine && Document::isProtected(writer, settings.output)) fine = false;
    }
    std::string error = writer.error;
    if (fine) {
        RenderJob::begin(job, writer, settings.paperHeight, stderr, told);
        std::vector<uint8_t> buffer(readSize);
        size_t got = 0;
        while (fine && (got = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) {
            fine = RenderJob::feed(job, buffer.data(), got);
        }
        // fread returns 0 both at the end and on an error, so only ferror tells a complete input
        // from a broken one.
        if (fine && std::ferror(input)) {
            error = "cannot read " + inputName + ": " + std::strerror(errno);
            fine = false;
        }
        // Short-circuiting keeps this order: a failed feed or end never reaches commit.
        fine = fine && RenderJob::end(job) && Document::commit(writer);
        // A read error set above is kept, not replaced by the writer's.
        if (error.empty()) error = writer.error;
    }
    if (!fine) {
        Document::abandon(writer);
        outcome.error = error + "; nothing written";
        return outcome;
    }
    outcome.fine = true;
    outcome.pages = writer.pages;
    outcome.bytes = job.printer.offset;
    return outcome;
}

}  // namespace RenderFile
