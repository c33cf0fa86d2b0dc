// The real programs printing through a real CUPS server that the test starts itself: a raw
// queue whose device is a loopback listener, queues on a test backend that runs out of paper,
// fails or stalls, and a second server reached through CUPS_SERVER as another machine's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "private_cupsd.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

using ExpectedPrintout::allYesWalkBytes;

class CupsPrinterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KORVANEX_HAVE_CUPS) GTEST_SKIP() << "this build has no CUPS";
        ASSERT_TRUE(PrivateCupsd::installed()) << "cupsd missing: scripts/install-deps installs it";
        ::unsetenv("CUPS_SERVER");
    }

    static PtyOptions printingTo(const std::string& lpt1, std::vector<std::pair<std::string, std::string>> env,
                                 int deadlineMs = 0) {
        PtyOptions options = printerAt(lpt1);
        for (auto& e : env) options.environment.push_back(std::move(e));
        if (deadlineMs > 0) options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(deadlineMs));
        return options;
    }
};

// Sends one entry and waits for what the program shows next: a question or a report.
void enter(PtySession& s, const std::string& line) {
    const std::size_t before = s.output().size();
    s.send(line + "\r");
    s.waitUntil([&] { return s.output().find('?', before) != std::string::npos; }, 10000);
}

// The jobs from the given one on, compared whole; a failure shows their sizes only.
::testing::AssertionResult jobsFrom(const TcpListener& server, std::size_t first,
                                    const std::vector<std::string>& expected) {
    std::vector<std::string> jobs;
    for (const TcpListener::Connection& c : server.connections()) jobs.push_back(c.bytes);
    if (jobs.size() >= first && std::vector<std::string>(jobs.begin() + static_cast<long>(first), jobs.end()) == expected)
        return ::testing::AssertionSuccess();
    auto sizes = [](const std::vector<std::string>& list, std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < list.size(); ++i) text += std::to_string(list[i].size()) + " ";
        return text;
    };
    return ::testing::AssertionFailure() << "job sizes " << sizes(jobs, first) << "instead of " << sizes(expected, 0);
}

std::vector<std::string> jobsOf(const TcpListener& server) {
    std::vector<std::string> jobs;
    for (const TcpListener::Connection& c : server.connections()) jobs.push_back(c.bytes);
    return jobs;
}

}  // namespace

TEST_F(CupsPrinterEndToEnd, EachKeyWaitSendsOneRawJobPrintedBeforeTheProgramWaits) {
    TcpListener printer;
    PrivateCupsd cups({{"dotmatrix", printer.address(), ""}});
    PtySession s(korvanex, printingTo("cups:dotmatrix", cups.asThisMachine()));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    enter(s, "");
    enter(s, "Y");
    // The job of entry 1 has printed before entry 2 waits for its answer.
    ASSERT_TRUE(s.waitForText("2. INITIALIZE (RESET) PRINTER? "));
    EXPECT_EQ(jobsOf(printer), std::vector<std::string>{std::string(1, 24)});
    enter(s, "");
    enter(s, "Y");
    for (int entry = 4; entry <= 18; ++entry) enter(s, "");
    for (const char* line : {"T", "4", "N", "TY", "0", "ONE", "", "TWO", "", "MENU"}) enter(s, line);
    s.send("Q\r");
    EXPECT_EQ(s.waitForExit(), 0);
    expectTerminalRestored(s);

    const std::string walk = allYesWalkBytes();
    const std::vector<std::string> expected = {walk.substr(0, 1), walk.substr(3, 5),
                                               ExpectedPrintout::testPrintBytes(2), " ONE\r\n", " TWO\r\n"};
    EXPECT_TRUE(jobsFrom(printer, 0, expected)) << "one job per key wait, each intact, in order";
}

TEST_F(CupsPrinterEndToEnd, TheDefaultDestinationOfThisMachineAndAQueueOfAnotherThroughCupsServer) {
    TcpListener here;
    TcpListener there;
    PrivateCupsd thisMachine({{"office", here.address(), ""}}, "office");
    PrivateCupsd otherMachine({{"office", there.address(), ""}, {"cellar", there.address(), ""}}, "cellar");
    const struct {
        std::string lpt1;
        std::vector<std::pair<std::string, std::string>> env;
        std::string line;
    } runs[] = {
        {"cups:", thisMachine.asThisMachine(), "here by default"},
        {"cups:", otherMachine.asRemote(thisMachine), "there by default"},
        {"cups:office", otherMachine.asRemote(thisMachine), "there by name"},
    };
    for (const auto& run : runs) {
        PtySession s(baldrixo, printingTo(run.lpt1, run.env));
        ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
        enter(s, "");
        enter(s, run.line);
        enter(s, "");
        s.send("QUIT\r");
        EXPECT_EQ(s.waitForExit(), 0);
    }
    EXPECT_EQ(jobsOf(here), std::vector<std::string>{" here by default\r\n"});
    EXPECT_EQ(jobsOf(there), (std::vector<std::string>{" there by default\r\n", " there by name\r\n"}));
}

TEST_F(CupsPrinterEndToEnd, EachFailureOfTheQueueIsItsReport) {
    TcpListener printer;
    const std::string user = PrivateCupsd::userName();
    PrivateCupsd cups({
        {"paperout", "testprinter:/paper-out", ""},
        {"failing", "testprinter:/fails", "ErrorPolicy abort-job"},
        {"stopping", "testprinter:/fails", "ErrorPolicy stop-printer"},
        {"stalling", "testprinter:/stalls", ""},
        {"refusing", printer.address(), "DenyUser " + user},
        {"rejecting", printer.address(), "Accepting No"},
        {"login", printer.address(), "OpPolicy login"},
    });
    const struct {
        std::string lpt1;
        const char* text;
        int number;
        bool asStranger = false;  // reached as a client the server knows nothing about
    } cases[] = {
        {"cups:paperout", "Out of paper", 27},       {"cups:failing", "Device I/O error", 57},
        {"cups:stopping", "Device timeout", 24},     {"cups:stalling", "Device timeout", 24},
        {"cups:refusing", "Permission denied", 70},  {"cups:rejecting", "Device unavailable", 68},
        {"cups:nosuchqueue", "Device unavailable", 68},
        {"cups:login", "Permission denied", 70, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lpt1);
        PtySession s(korvanex, printingTo(c.lpt1, c.asStranger ? cups.asStranger() : cups.asThisMachine(), 1500));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        enter(s, "");
        enter(s, "Y");
        ASSERT_TRUE(s.waitForText(keyWaitText, 10000)) << s.screenText();
        EXPECT_NE(pcScreenText(s).find(std::string(c.text) + " in module KORVANEX"), std::string::npos)
            << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), c.number) << cups.errorLog();
        EXPECT_NE(s.output().find("(LPT1=" + c.lpt1 + ": "), std::string::npos) << "the cause, after the end";
    }
    EXPECT_TRUE(printer.connections().empty()) << "no job reached the printer of a refusing queue";

    // No server at all.
    PtySession s(korvanex, printingTo("cups:", {{"CUPS_SERVER", cups.root() + "/no-server.sock"}}, 1500));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    enter(s, "");
    enter(s, "Y");
    ASSERT_TRUE(s.waitForText(keyWaitText, 10000)) << s.screenText();
    EXPECT_NE(pcScreenText(s).find("Device unavailable in module KORVANEX"), std::string::npos) << s.screenText();
    pressKeyAtTheKeyWait(s, "\r");
    EXPECT_EQ(s.waitForExit(), 68);
}

TEST_F(CupsPrinterEndToEnd, CtrlCSigtermAndTheEndOfInputLeaveEveryByteInExactlyOneJob) {
    TcpListener printer;
    PrivateCupsd cups({{"dotmatrix", printer.address(), ""}});
    const std::string walk = allYesWalkBytes();
    const std::string testPrint = ExpectedPrintout::testPrintBytes(100);
    std::size_t jobsBefore = 0;

    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        PtySession s(korvanex, printingTo("cups:dotmatrix", cups.asThisMachine()));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        enter(s, "");
        enter(s, "Y");
        // The signal comes while the test print's bytes are being printed or wait for their job.
        s.send(std::string(17, '\r') + "T\r200\r");
        ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)"));
        if (signal == SIGINT) {
            s.send("\x03");
            ASSERT_TRUE(s.waitForText(keyWaitText, 10000));
            pressKeyAtTheKeyWait(s, "\r");
            EXPECT_EQ(s.waitForExit(), 130);
        } else {
            s.signal(SIGTERM);
            EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
        }
        ASSERT_TRUE(printer.waitUntil([&](const auto& cs) { return cs.size() >= jobsBefore + 2; }, 10000));
        EXPECT_TRUE(jobsFrom(printer, jobsBefore, {walk.substr(0, 1), testPrint}));
        jobsBefore = printer.connections().size();
        expectTerminalRestored(s);
    }

    // Redirected input that ends at the walk's second entry.
    const std::string keys = makeCaptureFile("keys");
    std::ofstream(keys, std::ios::binary) << "\rY\rY\r";
    PtyOptions fromFile = printingTo("cups:dotmatrix", cups.asThisMachine());
    fromFile.standardInputFile = keys;
    PtySession s(korvanex, fromFile);
    s.waitForExit();
    ASSERT_TRUE(printer.waitUntil([&](const auto& cs) { return cs.size() >= jobsBefore + 2; }, 10000));
    EXPECT_TRUE(jobsFrom(printer, jobsBefore, {walk.substr(0, 1), walk.substr(1, 2)}));
}
