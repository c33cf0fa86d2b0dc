// The CUPS backend run as the scheduler runs it: its device listed without arguments, a job's
// arguments and DEVICE_URI, the job file or standard input, the lines it writes for the
// scheduler on standard error, its exit codes, and SIGTERM when the job is cancelled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

std::string pdfText(const std::string& pdf) { return Scratch::run("pdftotext -raw " + Scratch::quoted(pdf) + " -").out; }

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
        // The URI goes in as the program's own name, as CUPS does it. Job number 21 and the title
        // "waiting job" lead to the file name 21-waiting_job.pdf that the tests look for.
        execl(backend.c_str(), uri.c_str(), "21", "user", "waiting job", "1", "", file.c_str(), nullptr);
        _exit(127);
    }
    // While the parent held a write end, the pipe could not report its end, and the final read
    // loop would block for good.
    close(pipeEnds[1]);
    Waiting w;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search covers the text gathered so far, because one read can end in the middle of a
    // line.
    while (w.errors.find(line) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd entry{pipeEnds[0], POLLIN, 0};
        // Waiting 100 ms at a time brings the loop back to its deadline even when the backend says
        // nothing.
        if (poll(&entry, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        w.errors.append(buffer, static_cast<size_t>(got));
    }
    usleep(300 * 1000);  // it waits, and does not end on its own
    int raw = 0;
    // With WNOHANG, 0 means that the child is still running.
    EXPECT_EQ(waitpid(child, &raw, WNOHANG), 0) << "it did not wait: " << w.errors;
    kill(child, SIGTERM);
    waitpid(child, &raw, 0);
    char buffer[512];
    // Reads what was written between the last read and the exit, which includes the lines that
    // clear the fault at the cancel.
    for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) w.errors.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    // Death by SIGTERM would give 128 + 15 = 143, so an expected status of 1 shows that the
    // backend handled the signal and exited by itself.
    w.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return w;
}

class Backend : public testing::Test {
protected:
    void SetUp() override {
        if (!Scratch::toolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is needed";
        job = dir.file("job.prn");
        // Three lines of 7, 8 and 7 bytes, 22 in total; the fault and speed checks depend on both
        // counts.
        Scratch::writeFile(job, {'F', 'I', 'R', 'S', 'T', '\r', '\n', 'S', 'E', 'C', 'O', 'N', 'D', '\r', '\n',
                                 'T', 'H', 'I', 'R', 'D', '\r', '\n'});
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
    // Two slashes followed by an absolute path leave the host part empty, which is accepted just
    // like the form without them. In the title, the colon and space together become one
    // underscore, and the slash becomes another.
    const Scratch::Result fromFile = runBackend("prnview://" + dir.path, "7 user 'Report: May/June' 2 '' " + Scratch::quoted(job));
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(countOf(pdfText(dir.file("7-Report_May_June.pdf")), "SECOND"), 2u) << "two copies";
    EXPECT_NE(fromFile.err.find("PAGE: 1 1\n"), std::string::npos) << fromFile.err;

    // An empty title leaves just the job number as the file name. Three copies are asked for, yet
    // the text must appear once.
    const Scratch::Result fromInput = runBackend("prnview:" + dir.path, "8 user '' 3 ''", "ONLY ONCE\\r\\n");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(countOf(pdfText(dir.file("8.pdf")), "ONLY ONCE"), 1u) << "copies are the filters' business";
}

// Out of paper after two lines: the two are printed, the queue hears media-empty-error, and
// the job waits until it is cancelled. Off line: no byte taken, nothing printed. Slow: the
// progress is told every second.
TEST_F(Backend, FaultsOnDemandAreToldAsTheSchedulerReadsThem) {
    const Waiting paperOut = cancelledAfter("prnview:" + dir.path + "?paper-out-after=2", job, "STATE: +media-empty-error");
    EXPECT_NE(paperOut.errors.find("ATTR: printer-alert=code=mediaEmpty"), std::string::npos) << paperOut.errors;
    EXPECT_NE(paperOut.errors.find("STATE: -media-empty-error"), std::string::npos) << "cleared at the cancel";
    EXPECT_EQ(paperOut.status, backendFailed);
    const std::string printed = pdfText(dir.file("21-waiting_job.pdf"));
    EXPECT_NE(printed.find("SECOND"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("THIRD"), std::string::npos) << printed;

    // Removed so that the list of names after the offline job shows what that job alone left
    // behind.
    std::remove(dir.file("21-waiting_job.pdf").c_str());
    const Waiting offline = cancelledAfter("prnview:" + dir.path + "?offline", job, "STATE: +offline-report");
    EXPECT_NE(offline.errors.find("STATE: -offline-report"), std::string::npos) << offline.errors;
    EXPECT_EQ(offline.status, backendFailed);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"job.prn"}) << "nothing printed";

    const auto started = std::chrono::steady_clock::now();
    // Paper for 100 lines outlasts the three-line job, so this run ends normally. At 10 bytes a
    // second 22 bytes take about two seconds; the bound of 1.5 leaves room for how the bytes are
    // grouped.
    const Scratch::Result slow = runBackend("prnview:" + dir.path + "?cps=10&paper-out-after=100", "9 user slow 1 '' " + Scratch::quoted(job));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_GE(took, 1.5) << "22 bytes at 10 a second";
    EXPECT_NE(slow.err.find("INFO: Printing, 10 bytes taken"), std::string::npos) << slow.err;
    EXPECT_NE(slow.err.find("ATTR: job-media-progress="), std::string::npos) << slow.err;
    EXPECT_NE(pdfText(dir.file("9-slow.pdf")).find("THIRD"), std::string::npos);
}

}  // namespace
