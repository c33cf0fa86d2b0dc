// The CUPS backend run as the scheduler runs it: its device listed without arguments, a job's
// arguments and DEVICE_URI, the job file or standard input, the lines it writes for the
// scheduler on standard error, its exit codes, and SIGTERM when the job is cancelled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

namespace {

// Starts the backend as a separate process and checks its exit code, its messages and the PDF it
// leaves in the scratch folder. Jobs that end by themselves go through runBackend and a shell;
// jobs that wait on a fault go through cancelledAfter, which forks so that it holds the process id
// to signal. The options after ? in the device URI choose the fault or the speed. The text of the
// PDF, read back with pdftotext, shows how much of the job was printed.
const std::string backend = PRNVIEW_CUPS_BACKEND;

// CUPS gives these codes different effects: 1 reports that the job failed, 4 asks the scheduler to
// stop the queue. A test therefore checks the exact code, not merely that it is nonzero.
constexpr int backendFailed = 1;
constexpr int backendStop = 4;

// The input passes through the shell's printf inside single quotes, so a caller writes "\\r\\n"
// for a line end and must avoid quotes and percent signs. DEVICE_URI is set for the backend alone.
// With an empty input there is no pipe, and standard input is inherited.
Scratch::Result runBackend(const std::string& uri, const std::string& arguments, const std::string& input = "") {
    return Scratch::run((input.empty() ? "" : "printf '" + input + "' | ") + "DEVICE_URI=" + Scratch::quoted(uri) +
                        " " + Scratch::quoted(backend) + " " + arguments);
}

std::string pdfText(const std::string& pdf) {
    return Scratch::run("pdftotext -raw " + Scratch::quoted(pdf) + " -").out;
}

// The search resumes one character after the last match, so overlapping matches count: "AA" occurs
// twice in "AAA".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A backend started on a job that will wait: its standard error read until a line appears,
// then SIGTERM, as the scheduler sends it when the job is cancelled.
struct Waiting {
    std::string errors;
    // Stays -1 when no pipe could be made, a value that matches neither expected exit code.
    int status = -1;
};

Waiting cancelledAfter(const std::string& uri, const std::string& file, const std::string& line) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        setenv("DEVICE_URI", uri.c_str(), 1);
        execl(backend.c_str(), uri.c_str(), "21", "user", "waiting job", "1", "", file.c_str(), nullptr);
        _exit(127);
    }
    close(pipeEnds[1]);
    Waiting w;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.errors.find(line) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd entry{pipeEnds[0], POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        w.errors.append(buffer, static_cast<size_t>(got));
    }
    usleep(300 * 1000);  // it waits, and does not end on its own
    int raw = 0;
    EXPECT_EQ(waitpid(child, &raw, WNOHANG), 0) << "it did not wait: " << w.errors;
    kill(child, SIGTERM);
    waitpid(child, &raw, 0);
    char buffer[512];
    for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        w.errors.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    w.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return w;
}

// The PDFs in the folder: the printer's own files there are hidden.
std::vector<std::string> pdfsIn(const Scratch::Directory& dir) {
    std::vector<std::string> pdfs;
    for (const std::string& name : dir.names()) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) pdfs.push_back(name);
    }
    return pdfs;
}

class Backend : public testing::Test {
protected:
    void SetUp() override {
        if (!Scratch::toolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is needed";
        job = dir.file("job.prn");
        Scratch::writeFile(job, {'F', 'I', 'R',  'S',  'T', '\r', '\n', 'S', 'E', 'C',  'O',
                                 'N', 'D', '\r', '\n', 'T', 'H',  'I',  'R', 'D', '\r', '\n'});
    }
    Scratch::Directory dir;
    std::string job;
};

TEST_F(Backend, ListsItsDeviceAndStopsTheQueueOnADeviceItCannotUse) {
    const Scratch::Result listing = Scratch::run(Scratch::quoted(backend));
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out, "file prnview \"Unknown\" \"Virtual dot-matrix printer (a PDF per job in a folder)\"\n");

    // Three arguments are too few for a job. This counts as a failed job, not as a reason to stop
    // the queue.
    const Scratch::Result usage = runBackend("prnview:" + dir.path, "1 user title");
    EXPECT_EQ(usage.status, backendFailed);
    EXPECT_NE(usage.err.find("job-id user title copies options [file]"), std::string::npos) << usage.err;

    const struct {
        std::string uri;
        const char* says;
    } devices[] = {
        {"socket://" + dir.path, "is not of the form prnview:/FOLDER"},
        {"prnview:", "names no folder"},
        {"prnview://host/folder", "names no folder"},
        {"prnview:" + dir.path + "?ofline", "'ofline'"},
        {"prnview:" + dir.path + "?cps=0", "'cps=0'"},
        {"prnview:" + dir.path + "?paper-out-after=x", "'paper-out-after=x'"},
        {"prnview:" + dir.path + "/missing", "No such file or directory"},
    };
    for (const auto& d : devices) {
        SCOPED_TRACE(d.uri);
        const Scratch::Result r = runBackend(d.uri, "5 user title 1 '' " + Scratch::quoted(job));
        EXPECT_EQ(r.status, backendStop);
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(d.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"job.prn"});
}

TEST_F(Backend, AJobFileIsPrintedCopiesTimesAndStandardInputOnceIntoAPdfNamedByNumberAndTitle) {
    const Scratch::Result fromFile =
        runBackend("prnview://" + dir.path, "7 user 'Report: May/June' 2 '' " + Scratch::quoted(job));
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(countOf(pdfText(dir.file("7-Report_May_June.pdf")), "SECOND"), 2u) << "two copies";
    EXPECT_NE(fromFile.err.find("PAGE: 1 1\n"), std::string::npos) << fromFile.err;

    const Scratch::Result fromInput = runBackend("prnview:" + dir.path, "8 user '' 3 ''", "ONLY ONCE\\r\\n");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(countOf(pdfText(dir.file("8.pdf")), "ONLY ONCE"), 1u) << "copies are the filters' business";
}

// Out of paper after two lines: the two are printed, the queue hears media-empty-error, and
// the job waits until it is cancelled. Off line: no byte taken, nothing printed. Slow: the
// progress is told every second.
TEST_F(Backend, FaultsOnDemandAreToldAsTheSchedulerReadsThem) {
    const Waiting paperOut =
        cancelledAfter("prnview:" + dir.path + "?paper-out-after=2", job, "STATE: +media-empty-error");
    EXPECT_NE(paperOut.errors.find("ATTR: printer-alert=code=mediaEmpty"), std::string::npos) << paperOut.errors;
    EXPECT_NE(paperOut.errors.find("STATE: -media-empty-error"), std::string::npos) << "cleared at the cancel";
    EXPECT_EQ(paperOut.status, backendFailed);
    const std::string printed = pdfText(dir.file("21-waiting_job.pdf"));
    EXPECT_NE(printed.find("SECOND"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("THIRD"), std::string::npos) << printed;

    std::remove(dir.file("21-waiting_job.pdf").c_str());
    const Waiting offline = cancelledAfter("prnview:" + dir.path + "?offline", job, "STATE: +offline-report");
    EXPECT_NE(offline.errors.find("STATE: -offline-report"), std::string::npos) << offline.errors;
    EXPECT_EQ(offline.status, backendFailed);
    EXPECT_EQ(pdfsIn(dir), std::vector<std::string>{}) << "nothing printed";

    const auto started = std::chrono::steady_clock::now();
    const Scratch::Result slow =
        runBackend("prnview:" + dir.path + "?cps=10&paper-out-after=100", "9 user slow 1 '' " + Scratch::quoted(job));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_GE(took, 1.5) << "22 bytes at 10 a second";
    const auto told = slow.err.find("INFO: Printing, ");
    ASSERT_NE(told, std::string::npos) << slow.err;
    const int firstSecond = std::atoi(slow.err.c_str() + told + 16);
    EXPECT_GE(firstSecond, 9) << slow.err;
    EXPECT_LE(firstSecond, 12) << "ten a second, and the first tenth's worth at once: " << slow.err;
    EXPECT_NE(slow.err.find("ATTR: job-media-progress="), std::string::npos) << slow.err;
    EXPECT_NE(pdfText(dir.file("9-slow.pdf")).find("THIRD"), std::string::npos);
}

}  // namespace

namespace {

// One job of the file, as the scheduler runs it; a backend that hangs is ended after 10 s
// (status 124).
Scratch::Result printJob(const std::string& folder, const std::string& id, const std::string& title,
                         const std::string& file, const std::string& options = "") {
    return Scratch::run("DEVICE_URI=" + Scratch::quoted("prnview:" + folder + options) + " timeout 10 " +
                        Scratch::quoted(backend) + " " + Scratch::quoted(id) + " user " + Scratch::quoted(title) +
                        " 1 '' " + Scratch::quoted(file));
}

bool isFifo(const std::string& name) {
    struct stat file {};
    return lstat(name.c_str(), &file) == 0 && S_ISFIFO(file.st_mode);
}

bool isLink(const std::string& name) {
    struct stat file {};
    return lstat(name.c_str(), &file) == 0 && S_ISLNK(file.st_mode);
}

// A PDF's pages rasterised, each as a digest of its pixels, to compare pages whole.
std::vector<size_t> pageImages(const std::string& pdf) {
    const Scratch::Directory into;
    std::vector<size_t> images;
    for (const Scratch::GreyImage& page : Scratch::rasterise(pdf, 40, into)) {
        images.push_back(std::hash<std::string>{}(std::string(page.pixels.begin(), page.pixels.end())));
    }
    return images;
}

// The pages the one-run command renders from the bytes.
std::vector<size_t> oneRunPages(const std::string& bytes) {
    const Scratch::Directory dir;
    const std::string capture = dir.file("one-run.prn");
    Scratch::writeFile(capture, {bytes.begin(), bytes.end()});
    const Scratch::Result r = Scratch::run(std::string(PRNVIEW_BINARY) + " -o " +
                                           Scratch::quoted(dir.file("one-run.pdf")) + " " + Scratch::quoted(capture));
    EXPECT_EQ(r.status, 0) << r.err;
    return pageImages(dir.file("one-run.pdf"));
}

}  // namespace

// A neighbour who can write the folder plants the next job's name: a FIFO with a reader
// waiting for the PDF, a link to a FIFO nobody reads, a link to a file of the user's, and an
// older job's PDF of the same number (numbers start over when the server is reset). The job's
// PDF goes into none of them and over none: it takes the next free name.
TEST_F(Backend, NamesPlantedInTheFolderAreNeitherOpenedNorReplaced) {
    Scratch::Directory elsewhere;
    const std::string victim = elsewhere.file("victim");
    Scratch::writeFile(victim, {'K', 'E', 'E', 'P'});
    ASSERT_EQ(mkfifo(dir.file("30-t.pdf").c_str(), 0666), 0);
    const int thief = open(dir.file("30-t.pdf").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(thief, 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("31-t.pdf").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.file("32-t.pdf").c_str()), 0);
    Scratch::writeFile(dir.file("33-t.pdf"), {'O', 'L', 'D', 'E', 'R'});
    for (const char* id : {"30", "31", "32", "33"}) {
        SCOPED_TRACE(id);
        const Scratch::Result r = printJob(dir.path, id, "t", job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("into " + dir.file(std::string(id) + "-t-2.pdf")), std::string::npos) << r.err;
        EXPECT_NE(pdfText(dir.file(std::string(id) + "-t-2.pdf")).find("SECOND"), std::string::npos);
    }
    char stolen[256];
    EXPECT_LE(read(thief, stolen, sizeof stolen), 0) << "the FIFO's reader got bytes";
    close(thief);
    EXPECT_TRUE(isFifo(dir.file("30-t.pdf")));
    EXPECT_TRUE(isLink(dir.file("31-t.pdf")));
    EXPECT_TRUE(isLink(dir.file("32-t.pdf")));
    EXPECT_EQ(Scratch::readFile(victim), "KEEP");
    EXPECT_EQ(Scratch::readFile(dir.file("33-t.pdf")), "OLDER");
}

// The job id goes into the file name: only digits are taken. The title keeps its letters in
// any script; what a file name had better not hold becomes one _.
TEST_F(Backend, JobIdsAreNumbersAndTitlesKeepTheirLetters) {
    for (const char* id : {"../../x", "7/../x", "", "12a", "-1"}) {
        SCOPED_TRACE(id);
        const Scratch::Result r = printJob(dir.path, id, "t", job);
        EXPECT_EQ(r.status, backendFailed) << r.err;
        EXPECT_NE(r.err.find("is not a number"), std::string::npos) << r.err;
    }
    EXPECT_EQ(pdfsIn(dir), std::vector<std::string>{});
    EXPECT_NE(access("/x-t.pdf", F_OK), 0);

    std::string wide;  // a hundred letters of four bytes: more than a file name holds
    for (int i = 0; i < 100; ++i) wide += "\xf0\x9f\x98\x80";
    const struct {
        std::string title;
        std::string name;
    } titles[] = {
        {"Gr\xc3\xbc\xc3\x9f"
         "e, \xe4\xb8\x96\xe7\x95\x8c",
         "1-Gr\xc3\xbc\xc3\x9f"
         "e_\xe4\xb8\x96\xe7\x95\x8c.pdf"},
        {"Report: May/June", "2-Report_May_June.pdf"},
        {"a\x1b]0;X\x07"
         "b\xc2\x9b"
         "c",
         "3-a_0_X_b_c.pdf"},  // escapes, and a C1 control
        {"\xff\xfe"
         "bad \xe4\xb8",
         "4-bad.pdf"},  // bytes of no character
        {"..", "5.pdf"},
        {wide, "6-" + wide.substr(0, 160) + ".pdf"},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(titles[i].name);
        const Scratch::Result r = printJob(dir.path, std::to_string(i + 1), titles[i].title, job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(access(dir.file(titles[i].name).c_str(), F_OK), 0) << testing::PrintToString(dir.names());
    }
}

// A device URI is the queue's, but its folder is told back in the scheduler's lines: a line
// end in it makes no line of its own.
TEST_F(Backend, ItsLinesForTheSchedulerAreOneEach) {
    const Scratch::Result r = printJob("/no-such%0ASTATE:%20+paused%1B]0;X%07", "5", "t", job);
    EXPECT_EQ(r.status, backendStop) << r.err;
    EXPECT_EQ(r.err.find("\nSTATE: +paused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-such\\x0aSTATE: +paused\\e]0;X\\x07"), std::string::npos) << r.err;
}

// The folder is one printer: a job of settings alone prints no page, and the next job prints
// with them, on the sheet where the last job left the paper, as one run of all the bytes.
TEST_F(Backend, ThePrinterKeepsItsStateFromOneJobToTheNext) {
    const std::string jobs[] = {
        "\x1bW1\x1b"
        "E",            // double width, emphasized: settings only
        "AB\r\n\x1bx",  // a line, and an escape sequence cut off by the job's end
        "0CD\r\n\x1bW0"
        "EF\x18",  // ...which the next job completes; then a line it cancels
        "GH\r\n",
    };
    std::string all;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string file = dir.file("job" + std::to_string(i));
        Scratch::writeFile(file, {jobs[i].begin(), jobs[i].end()});
        const Scratch::Result r = printJob(dir.path, std::to_string(40 + i), "t", file);
        EXPECT_EQ(r.status, 0) << r.err;
        all += jobs[i];
        if (i == 0) {
            EXPECT_EQ(pdfsIn(dir), std::vector<std::string>{}) << "no page for settings alone";
            EXPECT_NE(r.err.find("settings only"), std::string::npos) << r.err;
            continue;
        }
        // Each job's PDF is the sheet as it stands when the job ends: all that is on it.
        EXPECT_EQ(pageImages(dir.file(std::to_string(40 + i) + "-t.pdf")), oneRunPages(all));
    }
    EXPECT_EQ(pdfsIn(dir), (std::vector<std::string>{"41-t.pdf", "42-t.pdf", "43-t.pdf"}));
    EXPECT_EQ(pdfText(dir.file("43-t.pdf")).find("EF"), std::string::npos) << "cancelled within its line";
}

// Two jobs at the one printer at once, as two queues on one folder run them: the second waits
// for the first, and goes on where it left the paper; neither job's lines are lost.
TEST_F(Backend, TwoJobsAtOnceTakeTheirTurns) {
    const std::string first = dir.file("first.prn");
    const std::string firstBytes = "FIRST JOB LINE ONE\r\nFIRST JOB LINE TWO\r\n";
    Scratch::writeFile(first, {firstBytes.begin(), firstBytes.end()});
    const std::string second = dir.file("second.prn");
    const std::string secondBytes = "SECOND JOB\r\n";
    Scratch::writeFile(second, {secondBytes.begin(), secondBytes.end()});

    const auto started = std::chrono::steady_clock::now();
    std::thread slow([&] { EXPECT_EQ(printJob(dir.path, "50", "slow", first, "?cps=20").status, 0); });
    usleep(400 * 1000);  // the slow job has the printer
    const Scratch::Result quick = printJob(dir.path, "51", "quick", second);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    slow.join();
    EXPECT_EQ(quick.status, 0) << quick.err;
    EXPECT_NE(quick.err.find("INFO: Waiting for the printer"), std::string::npos) << quick.err;
    EXPECT_GE(took, 1.5) << "40 bytes at 20 a second come first";
    const std::string text = pdfText(dir.file("51-quick.pdf"));
    EXPECT_LT(text.find("FIRST JOB LINE TWO"), text.find("SECOND JOB")) << text;
    EXPECT_EQ(pdfText(dir.file("50-slow.pdf")).find("SECOND JOB"), std::string::npos);
}

// What is kept of the printer in the folder is read only from a plain file the backend made;
// a link, a FIFO or a bad state in its place leaves the printer as switched on, and is never
// written through.
TEST_F(Backend, WhatIsPlantedAsThePrintersStateIsNotTaken) {
    Scratch::Directory elsewhere;
    const std::string victim = elsewhere.file("victim");
    Scratch::writeFile(victim, {'K', 'E', 'E', 'P'});
    const std::string doubleWidth = dir.file("wide.prn");
    Scratch::writeFile(doubleWidth, {27, 'W', '1'});
    const std::string state = dir.file(".prnview-state");
    const std::string lock = dir.file(".prnview-state.lock");
    const struct {
        const char* what;
        std::function<void()> plant;
    } plants[] = {
        {"a link to a file",
         [&] {
             std::remove(state.c_str());
             ASSERT_EQ(symlink(victim.c_str(), state.c_str()), 0);
         }},
        {"a FIFO",
         [&] {
             std::remove(state.c_str());
             ASSERT_EQ(mkfifo(state.c_str(), 0666), 0);
         }},
        {"a state with a page length of 0",
         [&] {
             const std::string text = Scratch::readFile(state);
             std::string bad = text;
             const auto at = bad.find("formLength ");
             bad.replace(at, bad.find('\n', at) - at, "formLength 0");
             std::remove(state.c_str());
             Scratch::writeFile(state, {bad.begin(), bad.end()});
         }},
        {"a lock that is a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
        {"a lock that is a link", [&] { ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0); }},
        {"a lock that is a link to a folder", [&] { ASSERT_EQ(symlink(elsewhere.path.c_str(), lock.c_str()), 0); }},
    };
    const std::vector<size_t> plain = oneRunPages(Scratch::readFile(job));
    int id = 60;
    for (const auto& p : plants) {
        SCOPED_TRACE(p.what);
        const Scratch::Result settings = printJob(dir.path, std::to_string(id++), "w", doubleWidth);
        ASSERT_EQ(settings.status, 0) << settings.err;
        std::remove(lock.c_str());
        p.plant();
        const Scratch::Result r = printJob(dir.path, std::to_string(id), "t", job);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("as switched on"), std::string::npos) << r.err;
        EXPECT_EQ(pageImages(dir.file(std::to_string(id) + "-t.pdf")), plain) << "not at double width";
        EXPECT_EQ(Scratch::readFile(victim), "KEEP");
        std::remove(state.c_str());
        std::remove(lock.c_str());
        ++id;
    }
}

// A sheet with more different glyphs than are kept for it is drawn ahead as it prints; a job
// that ends on such a sheet leaves that ink on it for the next job too.
TEST_F(Backend, InkDrawnAheadStaysOnTheSheetForTheNextJob) {
    std::string dense =
        "\x1b"
        "3\x01";  // lines 1/216 inch apart: 80 new spots each
    for (int line = 0; line < 1300; ++line) dense += std::string(80, static_cast<char>('A' + line % 26)) + "\r\n";
    const std::string last =
        "\x1b"
        "2"
        "THE END OF THE SHEET\r\n";
    const std::string first = dir.file("dense.prn");
    Scratch::writeFile(first, {dense.begin(), dense.end()});
    const std::string second = dir.file("last.prn");
    Scratch::writeFile(second, {last.begin(), last.end()});
    ASSERT_EQ(printJob(dir.path, "70", "dense", first).status, 0);
    const Scratch::Result r = printJob(dir.path, "71", "last", second);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pageImages(dir.file("71-last.pdf")), oneRunPages(dense + last));
}
