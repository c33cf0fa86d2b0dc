// prnview as a CUPS backend: the program CUPS runs for a queue whose device URI is
// prnview:/FOLDER. The folder is one printer: each job's bytes go to it as it stood after the
// job before, and what the job printed on becomes one PDF in the folder, named by the job's
// number and title. The URI's options make the printer fail on demand: ?paper-out-after=LINES
// (a new load of paper for each job), ?offline, ?cps=N.
//
// The printer's state is kept in the folder (see printer_state.h), in .prnview-state, written
// whole under a new name and renamed; .prnview-state.lock, held with flock from the job's
// first byte to its state kept, lets one job at a time at it: a second job, of the same queue
// or another queue on the folder, waits its turn. A name that anyone else made in the folder
// is never opened as a job's PDF or replaced by one: the PDF takes a name that is free.
//
// As CUPS runs backends: without arguments it lists its device; otherwise the arguments are
// JOB USER TITLE COPIES OPTIONS [FILE], the device URI is in DEVICE_URI, the job is FILE (COPIES
// times) or standard input, and standard error carries STATE:, ATTR:, PAGE:, INFO: and ERROR:
// lines for the scheduler. SIGTERM (the job cancelled) ends the print on the current page.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include "printer_faults.h"
#include "printer_state.h"
#include "render_job.h"
#include "sheet_glyphs.h"
#include "temp_files.h"
#include "visible_text.h"

namespace {

// The exit codes CUPS gives backends.
enum Status : int {
    backendOk = 0,      // the job printed
    backendFailed = 1,  // it did not: the queue's error policy decides
    backendStop = 4,    // the device cannot print at all: the queue stops, the job waits
};

constexpr const char* scheme = "prnview:";
constexpr size_t readSize = 1 << 16;
constexpr const char* stateName = ".prnview-state";
constexpr const char* lockName = ".prnview-state.lock";
constexpr off_t largestState = 512 << 20;
// Of the title in a file name: 64 letters, and no more bytes than leave room in a name of 255
// for the number, a suffix, the ending and the temporary name's dots and letters.
constexpr size_t titleLetters = 64;
constexpr size_t titleBytes = 160;

volatile sig_atomic_t cancelled = 0;

extern "C" void cancel(int) { cancelled = 1; }

// A line for the scheduler. What came from outside is made visible: a line end or an escape
// in a name could otherwise tell the scheduler, or the terminal it is read on, anything.
void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", VisibleText::of(line).c_str());
    std::fflush(stderr);
}

int fail(int status, const std::string& why) {
    say("ERROR: " + why);
    return status;
}

struct Device {
    std::string folder;
    PrinterFaults::Faults faults;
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
        const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
        const std::string problem = PrinterFaults::setByName(device.faults, option.substr(0, equals),
                                                             equals == std::string::npos ? nullptr : &value);
        if (!problem.empty()) {
            return "the device URI " + uri + " has an option prnview does not know or a bad value: '" + option +
                   "' (it knows " + PrinterFaults::paperOutRange.name + "=LINES, " + PrinterFaults::offlineName +
                   " and " + PrinterFaults::cpsRange.name + "=N)";
        }
    }
    return "";
}

// The length of the UTF-8 character of a letter or sign at the start of rest; 0 when it is a
// control, a space, a byte of no character, or something a file name had better not hold.
size_t keptCharacter(const std::string& rest) {
    const auto c = static_cast<unsigned char>(rest[0]);
    if (c < 0x80) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        return plain ? 1 : 0;
    }
    // Whatever VisibleText passes as it is, is printable UTF-8.
    for (size_t length = 2; length <= 4 && length <= rest.size(); ++length) {
        const std::string character = rest.substr(0, length);
        if (VisibleText::of(character) == character) return character == "\u00a0" ? 0 : length;
    }
    return 0;
}

// The job's file name: its number, then its title in letters, digits and . _ - of any
// script, everything else as one _.
std::string fileName(const std::string& job, const std::string& title) {
    std::string safe;
    size_t letters = 0;
    for (size_t at = 0; at < title.size() && letters < titleLetters;) {
        const size_t length = keptCharacter(title.substr(at, 4));
        if (length > 0 && safe.size() + length > titleBytes) break;
        if (length > 0) {
            safe += title.substr(at, length);
            ++letters;
        } else if (!safe.empty() && safe.back() != '_') {
            safe += '_';
        }
        at += std::max<size_t>(length, 1);
    }
    while (!safe.empty() && (safe.back() == '_' || safe.back() == '.')) safe.pop_back();
    return job + (safe.empty() ? "" : "-" + safe) + ".pdf";
}

bool isJobNumber(const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Until the job is cancelled: a printer out of paper or off line waits for the user.
void waitForCancel() {
    sigset_t none;
    sigemptyset(&none);
    while (!cancelled) sigsuspend(&none);
}

// A file of the folder's printer, opened without following a link or waiting on a FIFO, and
// only when it is a plain file of this user's: what another user planted is not the printer's.
int openOwn(const std::string& name, int flags, std::string& error) {
    struct stat file {};
    const bool named = lstat(name.c_str(), &file) == 0;
    if (named && (!S_ISREG(file.st_mode) || file.st_uid != geteuid())) {
        error = name + " is not a file the backend made";
        errno = EPERM;
        return -1;
    }
    const int descriptor = open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = name + ": " + std::strerror(errno);
        return -1;
    }
    if (fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != geteuid()) {
        error = name + " is not a file the backend made";
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// The folder's printer for this job alone, until the descriptor is closed; -1 when the lock
// cannot be had (error set), or the job was cancelled while it waited (error empty).
int lockPrinter(const std::string& folder, std::string& error) {
    const int lock = openOwn(folder + "/" + lockName, O_RDWR | O_CREAT, error);
    if (lock < 0) return -1;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) return lock;
    say("INFO: Waiting for the printer: another job is printing on it");
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR || cancelled) {
            error = cancelled ? "" : folder + "/" + lockName + ": " + std::strerror(errno);
            close(lock);
            return -1;
        }
    }
    return lock;
}

// The printer as the last job left it; as just switched on when none did, or what is kept is
// not the backend's.
void loadPrinter(const std::string& folder, int32_t sheetHeight, Interpreter::Printer& printer,
                 std::vector<Interpreter::Glyph>& ink, std::string& drawnAhead) {
    Interpreter::start(printer, sheetHeight);
    ink.clear();
    drawnAhead.clear();
    std::string error;
    const int descriptor = openOwn(folder + "/" + stateName, O_RDONLY, error);
    if (descriptor < 0) {
        if (errno != ENOENT) say("INFO: The printer starts as switched on: " + error);
        return;
    }
    std::string text;
    char buffer[1 << 16];
    for (ssize_t got = 0; (got = read(descriptor, buffer, sizeof buffer)) > 0 && text.size() < largestState;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(descriptor);
    if (!PrinterState::load(text, sheetHeight, printer, ink, drawnAhead)) {
        say("INFO: The printer starts as switched on: " + folder + "/" + stateName + " is not a state it kept");
    }
}

// Keeps the printer's state for the next job: written whole under a new name, then renamed.
void keepPrinter(const std::string& folder, const Interpreter::Printer& printer,
                 const std::vector<Interpreter::Glyph>& ink, const std::string& drawnAhead) {
    const std::string text = PrinterState::save(printer, ink, drawnAhead);
    std::string temp = folder + "/" + stateName + ".XXXXXX";
    const int descriptor = mkostemp(temp.data(), O_CLOEXEC);
    bool fine = descriptor >= 0;
    for (size_t done = 0; fine && done < text.size();) {
        const ssize_t put = write(descriptor, text.data() + done, text.size() - done);
        fine = put > 0 || (put < 0 && errno == EINTR);
        if (put > 0) done += static_cast<size_t>(put);
    }
    fine = fine && fsync(descriptor) == 0;
    if (descriptor >= 0) close(descriptor);
    fine = fine && rename(temp.c_str(), (folder + "/" + stateName).c_str()) == 0;
    if (!fine) {
        say(std::string("WARNING: The printer's settings are not kept for the next job: ") + std::strerror(errno));
        if (descriptor >= 0) unlink(temp.c_str());
    }
}

struct Printing {
    Document::Writer writer;
    RenderJob::Job job;
    int firstSheet = 0;  // the sheet under the head when the job came
    int pagesTold = 0;
    int64_t bytesTaken = 0;
    int64_t bytesInAll = -1;  // -1: not known (standard input)
};

// PAGE: for every sheet finished since the last time.
void tellPages(Printing& p) {
    for (; p.pagesTold < p.job.sheetsDrawn - p.firstSheet; ++p.pagesTold) {
        say("PAGE: " + std::to_string(p.pagesTold + 1) + " 1");
    }
}

// Feeds one copy of the input at the device's pace. False when the paper ran out, the job
// was cancelled, or a page could not be written (error set).
bool feedCopy(Printing& p, const Device& device, int input, std::string& error) {
    std::vector<uint8_t> buffer(readSize);
    PrinterFaults::Pace pace;
    const int cps = device.faults.cps;
    auto toldAt = PrinterFaults::Clock::now();
    for (;;) {
        if (cancelled) return false;
        const size_t size = PrinterFaults::mayTake(pace, cps, buffer.size());
        if (size == 0) {
            const long wait = PrinterFaults::waitMilliseconds(pace, cps);
            const timespec duration{wait / 1000, (wait % 1000) * 1000000};
            nanosleep(&duration, nullptr);  // a cancel ends it
            continue;
        }
        const ssize_t got = read(input, buffer.data(), size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read the job: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        PrinterFaults::took(pace, cps, static_cast<size_t>(got));
        const int64_t before = p.job.printer.offset;
        if (!RenderJob::feed(p.job, buffer.data(), static_cast<size_t>(got))) {
            error = p.writer.error;
            return false;
        }
        p.bytesTaken += p.job.printer.offset - before;
        tellPages(p);
        if (Interpreter::outOfPaper(p.job.printer)) return false;
        // The scheduler hears of the progress each second, so that a slow job is seen to move.
        if (cps > 0 && PrinterFaults::Clock::now() - toldAt >= std::chrono::seconds(1)) {
            toldAt = PrinterFaults::Clock::now();
            say("INFO: Printing, " + std::to_string(p.bytesTaken) + " bytes taken");
            if (p.bytesInAll > 0) {
                say("ATTR: job-media-progress=" +
                    std::to_string(std::min<int64_t>(100, 100 * p.bytesTaken / p.bytesInAll)));
            }
        }
    }
}

// The sheet under the head as a page, with what the line buffer holds printed on it, as at
// the end of a stream, on a copy of the printer: the real one keeps it for the next job.
// False when the page could not be written.
bool addSheetUnderTheHead(Printing& p) {
    Interpreter::Printer printer = p.job.printer;
    const int32_t sheets = Interpreter::finish(printer);
    if (sheets <= p.job.sheetsDrawn) return true;  // the paper has only reached its top edge
    std::vector<Interpreter::Glyph> glyphs = p.job.sheet.glyphs;
    for (const Interpreter::Event& event : printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) glyphs.push_back(event.glyph);
    }
    return Document::addPage(p.writer, glyphs);
}

// What the job printed on, as its PDF under a free name; false with error set when it could
// not be written.
bool finishPdf(Printing& p, const std::string& name, std::string& placed, std::string& error) {
    const bool fine = addSheetUnderTheHead(p) && Document::complete(p.writer) &&
                      TempFiles::installAsNew(p.writer.tempNames.at(0), name, placed, p.writer.error);
    if (fine) p.writer.tempNames.clear();
    tellPages(p);
    if (p.writer.pages > p.pagesTold) say("PAGE: " + std::to_string(p.writer.pages) + " 1");
    if (!fine) {
        error = p.writer.error;
        Document::abandon(p.writer);
    }
    return fine;
}

// Whether the job left a mark on the paper: ink, or paper moved. A job of settings alone
// prints no page.
struct Where {
    int32_t sheet;
    int64_t position;
    size_t ink;
    std::vector<Interpreter::Glyph> line;
};

Where whereOf(const Printing& p) {
    return {p.job.printer.sheet, p.job.printer.position, p.job.sheet.glyphs.size(), p.job.printer.line};
}

bool moved(const Where& before, const Printing& p) {
    const Where after = whereOf(p);
    return after.sheet != before.sheet || after.position != before.position || after.ink != before.ink ||
           after.line != before.line || p.writer.ahead != nullptr;
}

int listDevice() {
    std::printf("file prnview \"Unknown\" \"Virtual dot-matrix printer (a PDF per job in a folder)\"\n");
    return backendOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return listDevice();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", VisibleText::of(argv[0]).c_str());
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
    if (!isJobNumber(argv[1])) return fail(backendFailed, std::string("the job id '") + argv[1] + "' is not a number");
    std::string error;
    const std::string output = device.folder + "/" + fileName(argv[1], argv[3]);
    // Whatever names are in the folder, it must take new files: the job's and the printer's.
    if (!TempFiles::takesNewFiles(device.folder + "/.prnview", error)) {
        return fail(backendStop, "cannot write in " + device.folder + ": " + error);
    }

    const bool fromFile = argc == 7;
    const int input = fromFile ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
    if (input < 0) return fail(backendFailed, std::string("cannot read ") + argv[6] + ": " + std::strerror(errno));
    const int copies = fromFile ? std::max(1, std::atoi(argv[4])) : 1;

    // Left from an earlier job that was cancelled while its printer waited.
    say("STATE: -media-empty-error,offline-report");
    if (device.faults.offline) {
        say("STATE: +offline-report");
        say("INFO: The printer is off line");
        waitForCancel();
        say("STATE: -offline-report");
        return backendFailed;
    }
    // Without the lock the state is not the job's to read or keep: it prints on a printer
    // as switched on.
    const int lock = lockPrinter(device.folder, error);
    if (lock < 0 && cancelled) return backendFailed;
    if (lock < 0) say("INFO: The printer starts as switched on, and its settings are not kept: " + error);
    error.clear();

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
    std::vector<Interpreter::Glyph> ink;
    std::string drawnAhead;
    if (lock >= 0) loadPrinter(device.folder, defaults.paperHeight, p.job.printer, ink, drawnAhead);
    for (const Interpreter::Glyph& glyph : ink) SheetGlyphs::add(p.job.sheet, glyph);
    if (!Document::takeAheadInk(p.writer, drawnAhead)) {
        say("INFO: The ink drawn ahead on the sheet under the head is not the printer's: the sheet goes on without it");
    }
    p.firstSheet = p.job.sheetsDrawn = p.job.printer.sheet;
    p.job.printer.paperLines = device.faults.paperOutAfter;
    const Where before = whereOf(p);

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
    const int64_t linesFed = p.job.printer.linesFed;
    p.job.printer.linesFed = 0;
    p.job.printer.paperLines = -1;
    if (lock >= 0) {
        keepPrinter(device.folder, p.job.printer, p.job.sheet.glyphs, Document::aheadInk(p.writer));
        close(lock);  // the next job may go on from here while this one waits, or ends
    }
    std::string placed;
    const bool printed = moved(before, p);
    if (!printed) Document::abandon(p.writer);
    // Out of paper, what has printed is out of the printer; the rest waits for paper, which
    // never comes, until the job is cancelled.
    if (printed && !finishPdf(p, output, placed, error)) return fail(backendFailed, error);
    if (outOfPaper) {
        say("STATE: +media-empty-error");
        say("ATTR: printer-alert=code=mediaEmpty printer-alert-description='Out of paper'");
        say("INFO: Out of paper after " + std::to_string(linesFed) + " lines");
        waitForCancel();
        say("STATE: -media-empty-error");
        return backendFailed;
    }
    if (!whole) return backendFailed;  // cancelled: the print ends on the current page
    if (!printed) {
        say("INFO: Took " + std::to_string(p.bytesTaken) + " bytes, settings only: no page, the printer keeps them");
    } else {
        say("INFO: Printed " + std::to_string(p.bytesTaken) + " bytes, " + std::to_string(p.writer.pages) + " page" +
            (p.writer.pages == 1 ? "" : "s") + ", into " + placed);
    }
    PageRenderer::releaseFonts();
    return backendOk;
}
