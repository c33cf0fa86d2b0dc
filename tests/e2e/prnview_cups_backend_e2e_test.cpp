// prnview as a CUPS backend, in a private cupsd whose backend folder holds the build's one:
// the server lists it, korvanex prints to a queue on a prnview: device URI and what each job
// printed becomes a PDF named by its number and title, on a printer that keeps its settings
// from job to job, and the URI's faults on demand (out of paper, off line, slow) are what
// korvanex reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "private_cupsd.h"
#include "pty_session.h"
#include "system_tool.h"

#if defined(PRNVIEW_BINARY) && KORVANEX_HAVE_CUPS

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A folder the backend can write in: CUPS runs it as user lp when the server runs as root.
class PageFolder {
public:
    PageFolder() {
        char pattern[] = "/tmp/prnview-cups-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        ::chmod(path.c_str(), 0777);
    }
    ~PageFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // The PDFs: the printer's own files in the folder are hidden.
    std::vector<std::string> pdfs() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            if (entry.path().extension() == ".pdf") names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* in = ::popen(command.c_str(), "r");
    if (in == nullptr) return text;
    char buffer[4096];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    ::pclose(in);
    return text;
}

std::string pdfText(const std::string& pdf) { return commandOutput("pdftotext -raw '" + pdf + "' - 2>/dev/null"); }

// A PDF's pages rasterised in grey, each as a digest of its pixels, to compare pages whole.
std::vector<std::size_t> pageImages(const std::string& pdf) {
    std::vector<std::size_t> pages;
    for (int page = 1;; ++page) {
        const std::string n = std::to_string(page);
        const std::string pixels =
            commandOutput("pdftoppm -gray -r 40 -f " + n + " -l " + n + " '" + pdf + "' 2>/dev/null");
        if (pixels.empty()) return pages;
        pages.push_back(std::hash<std::string>{}(pixels));
    }
}

class PrnviewCupsBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrivateCupsd::installed()) << "cupsd missing: scripts/install-deps installs it";
        if (::access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is needed";
        ::unsetenv("CUPS_SERVER");
    }
    PageFolder folder;
};

// Sends one entry; whether the program showed what comes next, a question or a report, within
// the time.
bool enter(PtySession& s, const std::string& line, int timeoutMs = 10000) {
    const std::size_t before = s.output().size();
    s.send(line + "\r");
    return s.waitUntil(
        [&] {
            return s.output().find('?', before) != std::string::npos ||
                   s.output().find(keyWaitText, before) != std::string::npos;
        },
        timeoutMs);
}

PtyOptions printingTo(const std::string& queue, const PrivateCupsd& cups) {
    PtyOptions options = printerAt("cups:" + queue);
    for (auto& e : cups.asThisMachine()) options.environment.push_back(e);
    return options;
}

}  // namespace

TEST_F(PrnviewCupsBackend, TheServerListsItsDevice) {
    PrivateCupsd cups({});
    const std::string devices =
        commandOutput("CUPS_SERVER='" + cups.socketPath() + "' " + systemTool("lpinfo") + " -v 2>&1");
    EXPECT_NE(devices.find("file prnview\n"), std::string::npos) << devices;
}

// korvanex's walk answered "Y" everywhere, then a test print, as the user sees it: each
// answer runs a job of its own. The printer keeps every setting from job to job, so a job of
// settings alone prints no page, and the test print's PDF, named by its job number and title,
// holds the pages of the session's capture rendered in one run.
TEST_F(PrnviewCupsBackend, AKorvanexSessionGivesThePagesOfItsCaptureInOneRun) {
    const auto session = [](PtySession& s) {
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        answerEach(s, "\r" + ExpectedPrintout::walkAnswers("Y"));
        ASSERT_TRUE(s.waitForText("ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?", 20000)) << s.screenText();
        ASSERT_TRUE(enter(s, "T"));
        ASSERT_TRUE(enter(s, "4")) << s.screenText();
        ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 20000)) << s.screenText();
        ASSERT_TRUE(enter(s, "N"));
        s.send("Q\r");
        EXPECT_EQ(s.waitForExit(30000), 0);
    };
    PrivateCupsd cups({{"dotmatrix", "prnview:" + folder.path, ""}});
    {
        PtySession s(KORVANEX_BINARY, printingTo("dotmatrix", cups));
        session(s);
    }
    const std::string capture = folder.path + "/capture.prn";
    std::fclose(std::fopen(capture.c_str(), "wb"));  // a capture file is named, not made
    {
        PtySession s(KORVANEX_BINARY, printerAt(capture));
        session(s);
    }
    const std::string oneRun = folder.path + "/one-run.pdf";
    ASSERT_EQ(std::system(("'" + std::string(PRNVIEW_BINARY) + "' -o '" + oneRun + "' '" + capture + "'").c_str()), 0);

    const std::vector<std::string> pdfs = folder.pdfs();
    ASSERT_EQ(pdfs.size(), 2u) << testing::PrintToString(pdfs) << cups.errorLog();
    ASSERT_EQ(pdfs[1], "one-run.pdf");
    const std::string testPrint = folder.path + "/" + pdfs[0];
    EXPECT_NE(pdfs[0].find("-LPT1.pdf"), std::string::npos) << pdfs[0];
    EXPECT_GT(std::atoi(pdfs[0].c_str()), 18) << "a job for each answer, then the test print";
    EXPECT_EQ(pageImages(testPrint), pageImages(oneRun));
    EXPECT_FALSE(pageImages(oneRun).empty());
    const std::string text = pdfText(testPrint);  // wide, with its letters apart
    EXPECT_NE(text.find("GOOD"), std::string::npos) << text;
}

// The device URI's faults on demand: out of paper after two lines, off line, and slow at 300
// bytes a second, as korvanex meets them through the queue.
TEST_F(PrnviewCupsBackend, OutOfPaperOffLineAndSlowAreWhatKorvanexReports) {
    const std::string uri = "prnview:" + folder.path;
    PrivateCupsd cups({
        {"paperout", uri + "?paper-out-after=2", ""},
        {"offline", uri + "?offline", ""},
        {"slow", uri + "?cps=300", ""},
    });
    constexpr int testPrintCount = 40;  // lines; some 2700 bytes, nine seconds at 300 a second
    const struct {
        const char* queue;
        const char* report;  // nullptr: a complete print
        int status;
        const char* printed;
        const char* notPrinted;
    } cases[] = {
        {"paperout", "Out of paper", 27, ExpectedPrintout::firstSentence.c_str(),
         ExpectedPrintout::secondSentence.c_str()},
        {"offline", "Device timeout", 24, nullptr, nullptr},
        {"slow", nullptr, 0, ExpectedPrintout::secondSentence.c_str(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        for (const std::string& name : folder.pdfs()) fs::remove(folder.path + "/" + name);
        PtySession s(KORVANEX_BINARY, printingTo(c.queue, cups));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        ASSERT_TRUE(enter(s, ""));
        for (int entry = 1; entry <= 18; ++entry) ASSERT_TRUE(enter(s, ""));
        ASSERT_TRUE(enter(s, "T"));
        const Clock::time_point started = Clock::now();
        s.send(std::to_string(testPrintCount) + "\r");
        if (c.report != nullptr) {
            ASSERT_TRUE(s.waitForText(keyWaitText, 20000)) << s.screenText();
            EXPECT_NE(pcScreenText(s).find(std::string(c.report) + " in module KORVANEX"), std::string::npos)
                << s.screenText();
            pressKeyAtTheKeyWait(s, "\r");
            EXPECT_EQ(s.waitForExit(), c.status) << cups.errorLog();
        } else {
            ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 60000)) << s.screenText();
            const double took = std::chrono::duration<double>(Clock::now() - started).count();
            const double bytes = static_cast<double>(ExpectedPrintout::testPrintBytes(testPrintCount / 2).size());
            EXPECT_GE(took, (bytes - 30) / 300) << "the job waited for the slow printer";
            ASSERT_TRUE(enter(s, "N"));
            s.send("Q\r");
            EXPECT_EQ(s.waitForExit(), 0);
        }
        const std::vector<std::string> pdfs = folder.pdfs();
        if (c.printed == nullptr) {
            EXPECT_TRUE(pdfs.empty()) << testing::PrintToString(pdfs);
            continue;
        }
        ASSERT_EQ(pdfs.size(), 1u) << testing::PrintToString(pdfs) << cups.errorLog();
        const std::string text = pdfText(folder.path + "/" + pdfs[0]);
        EXPECT_NE(text.find(c.printed), std::string::npos) << text;
        if (c.notPrinted != nullptr) {
            EXPECT_EQ(text.find(c.notPrinted), std::string::npos) << "out of paper after two lines: " << text;
        }
    }
}

#endif
