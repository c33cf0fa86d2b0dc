// PDF output side by side: each prnview named on the command line, with the options given
// with it (default: this build's, in the font and in the dot look), renders the same captures
// to PDF, round after round so that machine noise falls on all of them alike. For each the
// best and the median CPU time of a round are printed, less that of its runs on an empty
// capture (start-up, fonts, one blank page); its time to the first binary's, round by round,
// so that a busy spell of a shared machine falls on both; its PDF's size; and whether its PDF
// is the first one's byte for byte (the creation date aside).
// Below them the floor: plain cairo showing the glyph runs this build's renderer gives cairo
// in each look, one call per font, into a PDF surface of its own, in a process of its own;
// its PDF is checked to be this build's.
// Usage: prnview_pdf_bench [PRNVIEW[" OPTION..."]...]
//   e.g. prnview_pdf_bench "build/prnview --font" /tmp/old/build/prnview "build/prnview --dots"
#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document.h"
#include "page_renderer.h"
#include "printer_streams.h"
#include "render_job.h"

namespace {

constexpr int rounds = 11;
constexpr int32_t paperWidth = 8 * 2160 + 1080;  // prnview's default paper
constexpr int32_t paperHeight = 11 * 2160;

// ---- What the renderer hands cairo, recorded on its way (the link wraps these calls) -----

struct Step {
    enum Kind : uint8_t { Glyphs, Rectangle, Fill, PageEnd } kind = Glyphs;
    cairo_matrix_t matrix{};
    cairo_scaled_font_t* font = nullptr;  // Glyphs: a reference of its own
    size_t first = 0;                     // Glyphs: in Recording::glyphs
    size_t count = 0;
    std::string text;  // Glyphs shown with their characters, one cluster each
    std::vector<cairo_text_cluster_t> clusters;
    double x = 0, y = 0, width = 0, height = 0;  // Rectangle
};

struct Recording {
    std::vector<Step> steps;
    std::vector<cairo_glyph_t> glyphs;
    int pages = 0;
};

Recording* recording = nullptr;  // while the renderer draws for the record

// A call to record: one on the PDF, not on the small rasters the dot look draws glyphs on to
// find their dots.
bool recorded(cairo_t* context) {
    return recording && cairo_surface_get_type(cairo_get_target(context)) == CAIRO_SURFACE_TYPE_PDF;
}

Step stepOf(cairo_t* context, Step::Kind kind) {
    Step step;
    step.kind = kind;
    cairo_get_matrix(context, &step.matrix);
    return step;
}

}  // namespace

extern "C" {
void __real_cairo_show_glyphs(cairo_t* context, const cairo_glyph_t* glyphs, int count);
void __real_cairo_show_text_glyphs(cairo_t* context, const char* utf8, int utf8Length, const cairo_glyph_t* glyphs,
                                   int count, const cairo_text_cluster_t* clusters, int clusterCount,
                                   cairo_text_cluster_flags_t flags);
void __real_cairo_rectangle(cairo_t* context, double x, double y, double width, double height);
void __real_cairo_fill(cairo_t* context);
void __real_cairo_show_page(cairo_t* context);

void __wrap_cairo_show_glyphs(cairo_t* context, const cairo_glyph_t* glyphs, int count) {
    if (recorded(context)) {
        Step step = stepOf(context, Step::Glyphs);
        step.font = cairo_scaled_font_reference(cairo_get_scaled_font(context));
        step.first = recording->glyphs.size();
        step.count = static_cast<size_t>(count);
        recording->glyphs.insert(recording->glyphs.end(), glyphs, glyphs + count);
        recording->steps.push_back(step);
    }
    __real_cairo_show_glyphs(context, glyphs, count);
}

void __wrap_cairo_show_text_glyphs(cairo_t* context, const char* utf8, int utf8Length, const cairo_glyph_t* glyphs,
                                   int count, const cairo_text_cluster_t* clusters, int clusterCount,
                                   cairo_text_cluster_flags_t flags) {
    if (recorded(context)) {
        Step step = stepOf(context, Step::Glyphs);
        step.font = cairo_scaled_font_reference(cairo_get_scaled_font(context));
        step.first = recording->glyphs.size();
        step.count = static_cast<size_t>(count);
        step.text.assign(utf8, static_cast<size_t>(utf8Length));
        step.clusters.assign(clusters, clusters + clusterCount);
        recording->glyphs.insert(recording->glyphs.end(), glyphs, glyphs + count);
        recording->steps.push_back(step);
    }
    __real_cairo_show_text_glyphs(context, utf8, utf8Length, glyphs, count, clusters, clusterCount, flags);
}

void __wrap_cairo_rectangle(cairo_t* context, double x, double y, double width, double height) {
    if (recorded(context)) {
        Step step = stepOf(context, Step::Rectangle);
        step.x = x;
        step.y = y;
        step.width = width;
        step.height = height;
        recording->steps.push_back(step);
    }
    __real_cairo_rectangle(context, x, y, width, height);
}

void __wrap_cairo_fill(cairo_t* context) {
    if (recorded(context)) recording->steps.push_back(stepOf(context, Step::Fill));
    __real_cairo_fill(context);
}

void __wrap_cairo_show_page(cairo_t* context) {
    if (recorded(context)) {
        recording->steps.push_back(stepOf(context, Step::PageEnd));
        ++recording->pages;
    }
    __real_cairo_show_page(context);
}
}

namespace {

double cpuSecondsOf(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This build's renderer draws the capture as prnview would, to the PDF named, while the
// calls it makes are recorded.
bool record(const std::vector<uint8_t>& capture, PageRenderer::Look look, const std::string& output, Recording& into) {
    Document::Writer writer;
    RenderJob::Job job;
    recording = &into;
    bool fine = Document::open(writer, Document::Format::Pdf, output, paperWidth, paperHeight, 150, look);
    if (fine) {
        RenderJob::begin(job, writer, paperHeight, nullptr);
        fine = RenderJob::feed(job, capture.data(), capture.size()) && RenderJob::end(job) && Document::commit(writer);
    }
    recording = nullptr;
    if (!fine) {
        Document::abandon(writer);
        std::fprintf(stderr, "prnview_pdf_bench: %s\n", writer.error.c_str());
    }
    return fine;
}

// Plain cairo: the recorded calls again, a context for each page as prnview makes it, into a
// PDF file. False when cairo failed.
bool drawPlain(const Recording& r, const std::string& output) {
    cairo_surface_t* pdf = cairo_pdf_surface_create(output.c_str(), paperWidth / PageRenderer::unitsPerPoint,
                                                    paperHeight / PageRenderer::unitsPerPoint);
    cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR, "prnview");
    cairo_t* context = nullptr;
    for (const Step& step : r.steps) {
        if (!context) {
            context = cairo_create(pdf);
            cairo_set_source_rgb(context, 0, 0, 0);
        }
        cairo_set_matrix(context, &step.matrix);
        switch (step.kind) {
        case Step::Glyphs:
            cairo_set_scaled_font(context, step.font);
            if (step.clusters.empty()) {
                cairo_show_glyphs(context, r.glyphs.data() + step.first, static_cast<int>(step.count));
            } else {
                cairo_show_text_glyphs(context, step.text.data(), static_cast<int>(step.text.size()),
                                       r.glyphs.data() + step.first, static_cast<int>(step.count), step.clusters.data(),
                                       static_cast<int>(step.clusters.size()), cairo_text_cluster_flags_t(0));
            }
            break;
        case Step::Rectangle: cairo_rectangle(context, step.x, step.y, step.width, step.height); break;
        case Step::Fill: cairo_fill(context); break;
        case Step::PageEnd:
            cairo_show_page(context);
            cairo_destroy(context);
            context = nullptr;
            break;
        }
    }
    if (context) cairo_destroy(context);
    cairo_surface_finish(pdf);
    const bool fine = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    return fine;
}

// The CPU seconds of a child process that ends with the status the work gives it, or -1 when
// the child failed.
template <typename Work>
double cpuSecondsOfChild(Work work) {
    const pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return cpuSecondsOf(usage);
}

// Plain cairo drawing in a process of its own, as a prnview run is measured.
double drawPlainApart(const Recording& r, const std::string& output) {
    return cpuSecondsOfChild([&] { return drawPlain(r, output) ? 0 : 1; });
}

// A prnview to run: its path, then its options, separated by spaces.
std::vector<std::string> wordsOf(const std::string& command) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < command.size()) {
        const size_t end = std::min(command.find(' ', at), command.size());
        if (end > at) words.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// CPU seconds of prnview rendering the capture to the PDF named; -1 when it failed.
double runPrnview(const std::string& command, const std::string& capture, const std::string& output) {
    std::vector<std::string> words = wordsOf(command);
    for (const std::string& word : {std::string("-o"), output, capture}) words.push_back(word);
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    return cpuSecondsOfChild([&] {
        const int none = open("/dev/null", O_RDWR);
        dup2(none, 0);
        dup2(none, 1);
        dup2(none, 2);
        execv(arguments[0], arguments.data());
        return 127;
    });
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PDF with the digits of its creation date, the one part that differs from run to run,
// made zeros.
std::string withoutDate(std::string pdf) {
    const std::string tag = "/CreationDate (D:";
    const size_t at = pdf.find(tag);
    if (at == std::string::npos) return pdf;
    for (size_t i = at + tag.size(); i < pdf.size() && pdf[i] != ')'; ++i) pdf[i] = '0';
    return pdf;
}

bool samePdf(const std::string& a, const std::string& b) {
    const std::string first = contentsOf(a);
    return !first.empty() && withoutDate(first) == withoutDate(contentsOf(b));
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

struct Capture {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string path;
    std::array<Recording, 2> plain;  // by look
};

const PageRenderer::Look looks[] = {PageRenderer::Look::Font, PageRenderer::Look::Dots};
const char* const lookNames[] = {"font", "dot"};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries = {PRNVIEW_BINARY " --font", PRNVIEW_BINARY " --dots"};
    char pattern[] = "/tmp/prnview-pdf-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string directory = pattern;
    const auto failed = [&directory] {
        std::filesystem::remove_all(directory);
        return 1;
    };

    std::vector<Capture> captures;
    captures.push_back({"test print, 1000 pages", PrinterStreams::testPrintPages(1000), "", {}});
    captures.push_back({"every glyph in 4 pitches and 8 styles, 20 times", PrinterStreams::everyGlyph(20), "", {}});
    const std::string empty = directory + "/empty.prn";
    writeFile(empty, {});
    for (size_t c = 0; c < captures.size(); ++c) {
        Capture& capture = captures[c];
        capture.path = directory + "/capture" + std::to_string(c) + ".prn";
        writeFile(capture.path, capture.bytes);
        for (size_t look = 0; look < 2; ++look) {
            const std::string name = std::to_string(c) + "-" + std::to_string(look) + ".pdf";
            const std::string drawn = directory + "/renderer" + name;
            const std::string plain = directory + "/plain" + name;
            if (!record(capture.bytes, looks[look], drawn, capture.plain[look]) ||
                !drawPlain(capture.plain[look], plain)) {
                return failed();
            }
            if (!samePdf(drawn, plain)) {
                std::fprintf(stderr,
                             "prnview_pdf_bench: plain cairo's PDF of \"%s\" in the %s look is not the "
                             "renderer's: the recording misses a call\n",
                             capture.name.c_str(), lookNames[look]);
                return failed();
            }
        }
    }

    // times[binary][capture], startUps[binary], floors[capture]: seconds, round by round.
    std::vector<std::vector<std::vector<double>>> times(binaries.size(),
                                                        std::vector<std::vector<double>>(captures.size()));
    std::vector<std::vector<double>> startUps(binaries.size());
    std::vector<std::array<std::vector<double>, 2>> floors(captures.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t b = 0; b < binaries.size(); ++b) {
            const double startUp = runPrnview(binaries[b], empty, directory + "/empty.pdf");
            if (startUp < 0) {
                std::fprintf(stderr, "prnview_pdf_bench: %s failed\n", binaries[b].c_str());
                return failed();
            }
            startUps[b].push_back(startUp);
            for (size_t c = 0; c < captures.size(); ++c) {
                const std::string output = directory + "/out" + std::to_string(b) + "-" + std::to_string(c) + ".pdf";
                const double seconds = runPrnview(binaries[b], captures[c].path, output);
                if (seconds < 0) {
                    std::fprintf(stderr, "prnview_pdf_bench: %s failed on %s\n", binaries[b].c_str(),
                                 captures[c].name.c_str());
                    return failed();
                }
                times[b][c].push_back(seconds);
            }
        }
        for (size_t c = 0; c < captures.size(); ++c) {
            for (size_t look = 0; look < 2; ++look) {
                const std::string name = std::to_string(c) + "-" + std::to_string(look) + ".pdf";
                const double seconds = drawPlainApart(captures[c].plain[look], directory + "/plain" + name);
                if (seconds < 0) return failed();
                floors[c][look].push_back(seconds);
            }
        }
    }

    std::printf(
        "CPU ms of %d rounds, less the median run on an empty capture; \"x first\" is the median\n"
        "of each round's ratio to the first binary's run in that round\n",
        rounds);
    for (size_t c = 0; c < captures.size(); ++c) {
        std::printf("\n%s (%zu bytes, %d pages)\n", captures[c].name.c_str(), captures[c].bytes.size(),
                    captures[c].plain[0].pages);
        std::printf("  %-50s %9s %9s %9s %10s  %s\n", "", "best", "median", "x first", "PDF bytes", "PDF");
        std::vector<double> firstNet;
        for (const double seconds : times[0][c]) firstNet.push_back(seconds - median(startUps[0]));
        const auto print = [&](const std::string& name, const std::vector<double>& net, const std::string& output,
                               const char* pdf) {
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) ratios.push_back(net[round] / firstNet[round]);
            std::printf("  %-50s %9.1f %9.1f %9.2f %10zu  %s\n", name.c_str(), best(net) * 1000, median(net) * 1000,
                        median(ratios), contentsOf(output).size(), pdf);
        };
        const std::string firstOutput = directory + "/out0-" + std::to_string(c) + ".pdf";
        for (size_t b = 0; b < binaries.size(); ++b) {
            std::vector<double> net;
            for (const double seconds : times[b][c]) net.push_back(seconds - median(startUps[b]));
            const std::string output = directory + "/out" + std::to_string(b) + "-" + std::to_string(c) + ".pdf";
            print(binaries[b], net, output,
                  b == 0                         ? ""
                  : samePdf(firstOutput, output) ? "same as the first's"
                                                 : "differs");
        }
        for (size_t look = 0; look < 2; ++look) {
            const std::string name = std::to_string(c) + "-" + std::to_string(look) + ".pdf";
            print(std::string("plain cairo, this build's ") + lookNames[look] + " look's glyph runs", floors[c][look],
                  directory + "/plain" + name, "this build's renderer's");
        }
    }
    std::printf("\nempty capture (start-up, fonts, a blank page), median ms:");
    for (size_t b = 0; b < binaries.size(); ++b) std::printf(" %.1f", median(startUps[b]) * 1000);
    std::printf("\n");

    for (Capture& capture : captures) {
        for (const Recording& recorded : capture.plain) {
            for (const Step& step : recorded.steps) {
                if (step.font) cairo_scaled_font_destroy(step.font);
            }
        }
    }
    PageRenderer::releaseFonts();
    std::filesystem::remove_all(directory);
    return 0;
}
