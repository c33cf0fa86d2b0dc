// prnview as a CUPS backend: the program CUPS runs for a queue whose device URI is
// prnview:/FOLDER. Each job's bytes go to a fresh virtual printer and become one PDF in the
// folder, named by the job's number and title. The URI's options make the printer fail on
// demand: ?paper-out-after=LINES, ?offline, ?cps=N.
//
// As CUPS runs backends: without arguments it lists its device; otherwise the arguments are
// JOB USER TITLE COPIES OPTIONS [FILE], the device URI is in DEVICE_URI, the job is FILE (COPIES
// times) or standard input, and standard error carries STATE:, ATTR:, PAGE:, INFO: and ERROR:
// lines for the scheduler. SIGTERM (the job cancelled) ends the print on the current page.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document.h"
#include "options.h"
#include "page_renderer.h"
#include "render_job.h"
#include "temp_files.h"

namespace {

// The exit codes CUPS gives backends.
enum Status : int {
    backendOk = 0,      // the job printed
    backendFailed = 1,  // it did not: the queue's error policy decides
    backendStop = 4,    // the device cannot print at all: the queue stops, the job waits
};

constexpr const char* scheme = "prnview:";
constexpr size_t readSize = 1 << 16;

volatile sig_atomic_t cancelled = 0;

extern "C" void cancel(int) { cancelled = 1; }

void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

int fail(int status, const std::string& why) {
    say("ERROR: " + why);
    return status;
}

struct Device {
    std::string folder;
    int64_t paperOutAfter = -1;  // lines
    bool offline = false;
    int cps = 0;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// URIs carry unusual characters as %XX.
bool decoded(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out.find('\0') == std::string::npos;
}

// prnview:/FOLDER or prnview:///FOLDER, then ?OPTION&OPTION. Empty when good, else why not.
std::string parseUri(const std::string& uri, Device& device) {
    if (uri.rfind(scheme, 0) != 0) return "the device URI " + uri + " is not of the form prnview:/FOLDER";
    std::string rest = uri.substr(std::strlen(scheme));
    const auto mark = rest.find('?');
    const std::string query = mark == std::string::npos ? "" : rest.substr(mark + 1);
    rest = rest.substr(0, mark);
    if (rest.rfind("///", 0) == 0) rest = rest.substr(2);
    if (rest.empty() || rest[0] != '/' || rest.rfind("//", 0) == 0 || !decoded(rest, device.folder)) {
        return "the device URI " + uri + " names no folder: give prnview:/FOLDER";
    }
    for (size_t at = 0; at < query.size();) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string option = query.substr(at, end - at);
        at = end + 1;
        const auto equals = option.find('=');
        const std::string name = option.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
        int64_t n = 0;
        if (name == "offline" && equals == std::string::npos) {
            device.offline = true;
        } else if (name == "paper-out-after" && Options::parseWhole(value, 0, 1000000000, n)) {
            device.paperOutAfter = n;
        } else if (name == "cps" && Options::parseWhole(value, 1, 100000000, n)) {
            device.cps = static_cast<int>(n);
        } else {
            return "the device URI " + uri + " has an option prnview does not know or a bad value: '" + option +
                   "' (it knows paper-out-after=LINES, offline and cps=N)";
        }
    }
    return "";
}

// The job's file name: its number, then its title in letters, digits and . _ - only.
std::string fileName(const std::string& job, const std::string& title) {
    std::string safe;
    for (const char c : title) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (plain) safe += c;
        else if (!safe.empty() && safe.back() != '_') safe += '_';
        if (safe.size() >= 64) break;
    }
    while (!safe.empty() && (safe.back() == '_' || safe.back() == '.')) safe.pop_back();
    return job + (safe.empty() ? "" : "-" + safe) + ".pdf";
}

// Sleeps, unless the job is cancelled first.
void pause(long milliseconds) {
    const timespec duration{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    if (!cancelled) nanosleep(&duration, nullptr);
}

// Until the job is cancelled: a printer out of paper or off line waits for the user.
void waitForCancel() {
    sigset_t none;
    sigemptyset(&none);
    while (!cancelled) sigsuspend(&none);
}

struct Printing {
    Document::Writer writer;
    RenderJob::Job job;
    int pagesTold = 0;
    int64_t bytesTaken = 0;
    int64_t bytesInAll = -1;  // -1: not known (standard input)
};

// PAGE: for every sheet finished since the last time.
void tellPages(Printing& p) {
    for (; p.pagesTold < p.job.sheetsDrawn; ++p.pagesTold) say("PAGE: " + std::to_string(p.pagesTold + 1) + " 1");
}

// Feeds one copy of the input at the device's pace. False when the paper ran out, the job
// was cancelled, or a page could not be written (error set).
bool feedCopy(Printing& p, const Device& device, int input, std::string& error) {
    std::vector<uint8_t> buffer(readSize);
    double allowance = 0;
    long sinceTold = 0;
    for (;;) {
        if (cancelled) return false;
        size_t size = buffer.size();
        if (device.cps > 0) {
            // A tenth of a second's worth at a time; the scheduler hears of the progress
            // each second, so that a slow job is seen to move.
            allowance = std::min(allowance + device.cps / 10.0, std::max(1.0, device.cps / 10.0));
            size = std::min(size, static_cast<size_t>(allowance));
        }
        const ssize_t got = size == 0 ? 0 : read(input, buffer.data(), size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read the job: ") + std::strerror(errno);
            return false;
        }
        if (got == 0 && size > 0) return true;
        const int64_t before = p.job.printer.offset;
        if (got > 0 && !RenderJob::feed(p.job, buffer.data(), static_cast<size_t>(got))) {
            error = p.writer.error;
            return false;
        }
        p.bytesTaken += p.job.printer.offset - before;
        allowance -= static_cast<double>(got);
        tellPages(p);
        if (Interpreter::outOfPaper(p.job.printer)) return false;
        if (device.cps > 0) {
            pause(100);
            if ((sinceTold += 100) >= 1000) {
                sinceTold = 0;
                say("INFO: Printing, " + std::to_string(p.bytesTaken) + " bytes taken");
                if (p.bytesInAll > 0) {
                    say("ATTR: job-media-progress=" + std::to_string(std::min<int64_t>(100, 100 * p.bytesTaken / p.bytesInAll)));
                }
            }
        }
    }
}

// What has printed, as the job's PDF; false with error set when it could not be written.
bool finishPdf(Printing& p, std::string& error) {
    const bool fine = RenderJob::end(p.job) && Document::commit(p.writer);
    tellPages(p);
    if (!fine) {
        error = p.writer.error;
        Document::abandon(p.writer);
    }
    return fine;
}

int listDevice() {
    std::printf("file prnview \"Unknown\" \"Virtual dot-matrix printer (a PDF per job in a folder)\"\n");
    return backendOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return listDevice();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return backendFailed;
    }
    struct sigaction action {};
    action.sa_handler = cancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The scheduler's mask would leave the pages to its user alone: they are a printout.
    umask(022);

    const char* uri = std::getenv("DEVICE_URI");
    Device device;
    const std::string problem = parseUri(uri != nullptr ? uri : argv[0], device);
    if (!problem.empty()) return fail(backendStop, problem);
    std::string error;
    const std::string output = device.folder + "/" + fileName(argv[1], argv[3]);
    if (!TempFiles::checkWritable(output, error)) return fail(backendStop, error);

    const bool fromFile = argc == 7;
    const int input = fromFile ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
    if (input < 0) return fail(backendFailed, std::string("cannot read ") + argv[6] + ": " + std::strerror(errno));
    const int copies = fromFile ? std::max(1, std::atoi(argv[4])) : 1;

    // Left from an earlier job that was cancelled while its printer waited.
    say("STATE: -media-empty-error,offline-report");
    if (device.offline) {
        say("STATE: +offline-report");
        say("INFO: The printer is off line");
        waitForCancel();
        say("STATE: -offline-report");
        return backendFailed;
    }

    Printing p;
    struct stat file {};
    if (fromFile && fstat(input, &file) == 0) p.bytesInAll = static_cast<int64_t>(file.st_size) * copies;
    const Options::Settings defaults;
    if (!Document::open(p.writer, Document::Format::Pdf, output, defaults.paperWidth, defaults.paperHeight,
                        defaults.dpi, defaults.dots ? PageRenderer::Look::Dots : PageRenderer::Look::Font)) {
        return fail(backendFailed, p.writer.error);
    }
    // What the printer ignores is no news for the scheduler.
    RenderJob::begin(p.job, p.writer, defaults.paperHeight, nullptr);
    p.job.printer.paperLines = device.paperOutAfter;

    bool whole = true;
    for (int copy = 0; copy < copies && whole; ++copy) {
        if (copy > 0 && lseek(input, 0, SEEK_SET) != 0) break;
        whole = feedCopy(p, device, input, error);
    }
    if (fromFile) close(input);
    if (!error.empty()) {
        Document::abandon(p.writer);
        return fail(backendFailed, error);
    }
    const bool outOfPaper = Interpreter::outOfPaper(p.job.printer);
    if (cancelled && p.bytesTaken == 0) {
        Document::abandon(p.writer);  // nothing printed, nothing to show
        return backendFailed;
    }
    // Out of paper, what has printed is out of the printer; the rest waits for paper, which
    // never comes, until the job is cancelled.
    if (!finishPdf(p, error)) return fail(backendFailed, error);
    if (outOfPaper) {
        say("STATE: +media-empty-error");
        say("ATTR: printer-alert=code=mediaEmpty printer-alert-description='Out of paper'");
        say("INFO: Out of paper after " + std::to_string(p.job.printer.linesFed) + " lines");
        waitForCancel();
        say("STATE: -media-empty-error");
        return backendFailed;
    }
    if (!whole) return backendFailed;  // cancelled: the print ends on the current page
    say("INFO: Printed " + std::to_string(p.bytesTaken) + " bytes, " + std::to_string(p.writer.pages) + " page" +
        (p.writer.pages == 1 ? "" : "s") + ", into " + output);
    PageRenderer::releaseFonts();
    return backendOk;
}
