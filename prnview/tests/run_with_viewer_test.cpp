// The run command: a program runs in a terminal with its printer going to a capture file,
// and afterwards the capture is rendered to a PDF beside it.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// Drives the run-with-viewer script from outside and checks its exit status, its messages and the
// files it leaves. Each test makes a BuildFolder, hands its path and a program name to the script,
// then looks for lpt1.prn or lpt1.pdf in that folder. Small shell scripts stand in for the program
// in the first tests, where Scratch::run captures the output. The parameterised test needs a live
// screen instead, so it forks the script onto a pseudo-terminal and plays a Session's steps
// through Terminal, waiting for each prompt before typing and calling finish last.
const std::string runWithViewer = std::string(PRNVIEW_SOURCE_DIR) + "/run-with-viewer";

// A build folder of its own for each test: the programs linked in, so that the capture
// and the PDF land in the scratch directory.
struct BuildFolder {
    // Deleted with everything in it when the BuildFolder goes out of scope, so all checks on its
    // files belong inside the test body.
    Scratch::Directory dir;
    explicit BuildFolder(const std::string& program = "", const std::string& binary = "") {
        fs::create_symlink(PRNVIEW_BINARY, dir.file("prnview"));
        // With the default empty name only prnview is linked, and the test supplies its own
        // program through addScript.
        if (!program.empty()) fs::create_symlink(binary, dir.file(program));
    }
    void addScript(const std::string& name, const std::string& body) const {
        Scratch::writeFile(dir.file(name), {body.begin(), body.end()});
        // A newly written file has no execute bit, and the script could not be started by name
        // without it.
        fs::permissions(dir.file(name), fs::perms::owner_all);
    }
};

// A stand-in program that behaves like the real ones towards LPT1: it appends to the file
// if it exists and never creates it.
const char* const fakeProgram =
    "#!/bin/sh\n"
    "[ -f \"$LPT1\" ] && printf 'FAKE PRINTOUT\\r\\n' >> \"$LPT1\"\n"
    "exit 3\n";

TEST(RunWithViewer, RendersTheCaptureAndPassesTheExitStatusOn) {
    const BuildFolder build;
    build.addScript("fake", fakeProgram);
    // LPT1 is cleared first because a value inherited from the caller's environment would select
    // the other case, the one where a printer is already given.
    const Scratch::Result r =
        Scratch::run("unset LPT1; " + runWithViewer + " " + Scratch::quoted(build.dir.path) + " fake");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("The printed pages are in " + build.dir.path + "/lpt1.pdf"), std::string::npos) << r.out;
    EXPECT_EQ(Scratch::readFile(build.dir.file("lpt1.prn")), "FAKE PRINTOUT\r\n");
    EXPECT_EQ(Scratch::readFile(build.dir.file("lpt1.pdf")).rfind("%PDF-", 0), 0u);
}

TEST(RunWithViewer, LeavesAGivenPrinterAlone) {
    const BuildFolder build;
    build.addScript("fake", fakeProgram);
    const std::string printer = build.dir.file("my-printer");
    Scratch::writeFile(printer, {});
    const Scratch::Result r = Scratch::run("LPT1=" + Scratch::quoted(printer) + " " + runWithViewer + " " +
                                           Scratch::quoted(build.dir.path) + " fake");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(Scratch::readFile(printer), "FAKE PRINTOUT\r\n");
    EXPECT_FALSE(fs::exists(build.dir.file("lpt1.prn")));
    EXPECT_FALSE(fs::exists(build.dir.file("lpt1.pdf")));
}

TEST(RunWithViewer, SaysSoWhenNothingWasPrintedOrTheProgramIsMissing) {
    const BuildFolder build;
    build.addScript("quiet", "#!/bin/sh\nexit 0\n");
    const Scratch::Result quiet =
        Scratch::run("unset LPT1; " + runWithViewer + " " + Scratch::quoted(build.dir.path) + " quiet");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_NE(quiet.out.find("Nothing was sent to the printer."), std::string::npos) << quiet.out;
    EXPECT_FALSE(fs::exists(build.dir.file("lpt1.pdf")));

    const Scratch::Result missing = Scratch::run(runWithViewer + " " + Scratch::quoted(build.dir.path) + " nothing");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

// ---- The real programs in a pseudo-terminal --------------------------------------------

struct Terminal {
    int master = -1;
    pid_t child = -1;
    std::string seen;
    // Keeps a prompt that occurs twice from being matched twice. After the first "NOW TYPE YOUR
    // LINE" the search resumes behind it, so the second wait needs a second prompt.
    size_t mark = 0;  // what has been matched so far

    // Waits for text to appear after the previous match.
    bool waitFor(const std::string& text, int seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (true) {
            // Searching comes before reading, since one read may already have brought in the text
            // for several waits.
            const auto at = seen.find(text, mark);
            if (at != std::string::npos) {
                mark = at + text.size();
                return true;
            }
            // The time left is worked out afresh on every round, so the limit covers the whole
            // wait and not each read. If output arrives after 3 of 10 seconds, the next poll gets
            // about 7000 ms.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails once the other side has been closed, so an ended
            // program ends the wait early.
            if (got <= 0) return false;
            seen.append(buffer, static_cast<size_t>(got));
        }
    }

    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads until the terminal closes and only then reaps the child, because a child blocked on a
    // full terminal buffer would never exit. A death by signal is reported the way a shell does
    // it: signal 9 gives 137.
    int finish() {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<size_t>(got));
        int status = 0;
        waitpid(child, &status, 0);
        close(master);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// A step of a session: wait for the screen text, then type the keys.
struct Step {
    std::string waitFor;
    std::string keys;
};

struct Session {
    const char* program;
    const char* binary;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument type and uses it to show a parameter by its program name.
void PrintTo(const Session& s, std::ostream* os) { *os << s.program; }

std::vector<Step> korvanexSteps() {
    // The title, then RETURN to every entry of the command walk: nothing is sent.
    std::vector<Step> steps = {{"PRESS <RETURN>", "\r"}};
    // Waits for "1. " up to "18. " and answers each with RETURN. With the title and the six steps
    // below, that makes 25 steps.
    for (int entry = 1; entry <= 18; ++entry) steps.push_back({std::to_string(entry) + ". ", "\r"});
    const std::vector<Step> rest = {
        {"TY TYPE,Q QUIT", "TY\r"},
        {"--ELSE PRESS <ENTER>", "\r"},
        {"NOW TYPE YOUR LINE", "HELLO FROM THE TERMINAL\r"},
        {"--ELSE PRESS <ENTER>", "\r"},
        {"NOW TYPE YOUR LINE", "MENU\r"},
        {"TY TYPE,Q QUIT", "Q\r"},
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

class RealProgram : public testing::TestWithParam<Session> {};

TEST_P(RealProgram, SessionLeavesAPdfWithTheTypedLine) {
    const Session& s = GetParam();
    if (!fs::exists(s.binary)) GTEST_SKIP() << s.binary << " is not built";
    if (!Scratch::toolAvailable("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is needed";
    const BuildFolder build(s.program, s.binary);

    Terminal t;
    // 25 rows by 80 columns; the two zeros are the pixel sizes.
    winsize size{25, 80, 0, 0};
    t.child = forkpty(&t.master, nullptr, nullptr, &size);
    ASSERT_GE(t.child, 0);
    // Only the child gets here. execl returns only if it fails, and _exit then ends the copy at
    // once, without running the test runner's exit handlers or flushing its duplicated buffers.
    if (t.child == 0) {
        unsetenv("LPT1");
        setenv("TERM", "xterm", 1);
        execl("/bin/bash", "bash", runWithViewer.c_str(), build.dir.path.c_str(), s.program,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (const Step& step : s.steps) {
        ASSERT_TRUE(t.waitFor(step.waitFor)) << "waiting for \"" << step.waitFor << "\"; screen so far:\n" << t.seen;
        t.type(step.keys);
    }
    // This message must be seen before finish is called, as finish adds to the text without
    // searching it.
    ASSERT_TRUE(t.waitFor("The printed pages are in " + build.dir.path + "/lpt1.pdf")) << t.seen;
    EXPECT_EQ(t.finish(), 0);

    // The final dash sends the extracted text to standard output, where Scratch::run collects it.
    const Scratch::Result text = Scratch::run("pdftotext " + Scratch::quoted(build.dir.file("lpt1.pdf")) + " -");
    EXPECT_NE(text.out.find("HELLO FROM THE TERMINAL"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, RealProgram,
                         testing::Values(Session{"korvanex", KORVANEX_BINARY, korvanexSteps()},
                                         Session{"baldrixo",
                                                 BALDRIXO_BINARY,
                                                 {{"--ELSE PRESS <ENTER>", "\r"},
                                                  {"NOW TYPE YOUR LINE", "HELLO FROM THE TERMINAL\r"},
                                                  {"--ELSE PRESS <ENTER>", "\r"},
                                                  {"NOW TYPE YOUR LINE", "QUIT\r"}}}),
                         [](const testing::TestParamInfo<Session>& param) { return std::string(param.param.program); });

}  // namespace
