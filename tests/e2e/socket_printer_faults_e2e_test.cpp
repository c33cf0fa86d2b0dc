// The print server's end of the run and its deadline, against hostile servers on the
// loopback: a run ends well only once the server has every byte and has closed its side;
// a server that stops taking bytes, before the end or at it, is one Device timeout one
// deadline after the last byte it took.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
using ExpectedPrintout::walkAnswers;

const std::string korvanex = KORVANEX_BINARY;

// RETURN through the title and the walk, a test print of 200 lines (13,604 bytes), no
// re-run, quit: the keys as lines of a file.
const std::string testPrintSessionLines = "\n" + std::string(18, '\n') + "T\n200\nN\nQ\n";

PtyOptions atServer(const TcpListener& server, int deadlineMs) {
    PtyOptions options = printerAt(server.address());
    options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(deadlineMs));
    options.standardErrorFile = makeCaptureFile("stderr.txt");
    return options;
}

// The same options with standard input and output redirected to files.
PtyOptions redirected(PtyOptions options, const std::string& lines) {
    options.standardInputFile = makeCaptureFile("keys.txt");
    std::ofstream(options.standardInputFile, std::ios::binary) << lines;
    options.standardOutputFile = makeCaptureFile("screen.txt");
    return options;
}

// What a run of the test print session in the terminal came to.
struct TerminalRun {
    bool testPrintEnded = false;  // the re-run question came
    bool reported = false;        // a report with its key wait came
    std::string screen;           // at the key wait
    Clock::time_point reportedAt{};
    int status = -1;
};

// The session of testPrintSessionLines typed in the terminal, a key at the report's key wait
// if one comes, to the end.
TerminalRun typeTestPrintSession(const PtyOptions& options, int reportWithinMs) {
    TerminalRun run;
    PtySession s(korvanex, options);
    const auto shown = [&](std::string_view text) { return s.screenText().find(text) != std::string::npos; };
    const auto endedOrShown = [&](std::string_view text) { return shown(text) || s.waitForExit(0) != -1; };
    EXPECT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\r" + walkAnswers(""));
    EXPECT_TRUE(s.waitForText("Q QUIT?"));
    s.send("T\r200\r");
    s.waitUntil([&] { return shown("RE-RUN TEST (Y/N)? ") || endedOrShown(keyWaitText); }, reportWithinMs + 10000);
    run.testPrintEnded = shown("RE-RUN TEST (Y/N)? ");
    if (run.testPrintEnded) {
        s.send("N\r");
        s.waitUntil([&] { return shown("Q QUIT?") || endedOrShown(keyWaitText); });
        if (shown("Q QUIT?")) s.send("Q\r");
    }
    run.reported = s.waitUntil([&] { return endedOrShown(keyWaitText); }, reportWithinMs) && shown(keyWaitText);
    run.reportedAt = Clock::now();
    if (run.reported) {
        run.screen = s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
    }
    run.status = s.waitForExit();
    expectTerminalRestored(s);
    return run;
}

// Whether the screen shows the report, on a 40-column screen (wrapped) or an 80-column one.
bool showsReport(const std::string& screen, const std::string& report) {
    const std::string text = report + " in module KORVANEX at address ";
    return pcScreenText(screen, 40).find(text) != std::string::npos ||
           pcScreenText(screen, 80).find(text) != std::string::npos;
}

// The report line on standard error: the report, then the cause naming the server.
::testing::AssertionResult reportsOnStandardError(const std::string& standardError, const std::string& report,
                                                  const TcpListener& server) {
    const std::string start = "korvanex: " + report + " in module KORVANEX at address ";
    const std::string cause = " (LPT1=" + server.address() + ": ";
    if (standardError.starts_with(start) && standardError.find(cause) != std::string::npos &&
        standardError.ends_with(")\n") && countOf(standardError, "\n") == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "standard error is \"" << visibleBytes(standardError) << "\"";
}

}  // namespace

// At the end of the run the program has handed every byte to its kernel; a server that
// stopped reading after 13,000 of them (the rest sit in its receive buffer, the default one,
// so nothing stalls) or never accepted the connection (the kernel took the bytes for a
// connection nobody will read) has not printed them: that end is a Device timeout, never 0.
TEST(SocketPrinterEndOfRun, AServerThatDidNotTakeEveryByteMakesTheEndADeviceTimeout) {
    constexpr int deadlineMs = 1000;
    struct Server {
        const char* what;
        TcpListener::Options options;
    };
    const Server servers[] = {
        {"stops reading after 13,000 bytes", {.behaviour = TcpListener::Behaviour::StopReading, .afterBytes = 13000}},
        {"never accepts", {.behaviour = TcpListener::Behaviour::NeverAccept, .backlog = 1}},
    };
    for (const Server& server : servers) {
        for (const bool inTerminal : {true, false}) {
            SCOPED_TRACE(std::string(server.what) + (inTerminal ? ", in a terminal" : ", input and output redirected"));
            TcpListener listener(server.options);
            PtyOptions options = atServer(listener, deadlineMs);
            if (!inTerminal) options = redirected(options, testPrintSessionLines);
            int status = -1;
            if (inTerminal) {
                const TerminalRun run = typeTestPrintSession(options, 3 * deadlineMs + 3000);
                EXPECT_TRUE(run.testPrintEnded) << "the test print did not get to its end";
                EXPECT_TRUE(run.reported) << "no report at the end";
                EXPECT_TRUE(showsReport(run.screen, "Device timeout")) << run.screen;
                status = run.status;
            } else {
                PtySession s(korvanex, options);
                status = s.waitForExit(15000);
                EXPECT_NE(readFileBytes(options.standardOutputFile).find("RE-RUN TEST (Y/N)? "), std::string::npos)
                    << "the test print did not get to its end";
            }
            EXPECT_EQ(status, 24);
            EXPECT_TRUE(reportsOnStandardError(readFileBytes(options.standardErrorFile), "Device timeout", listener));
            if (server.options.behaviour == TcpListener::Behaviour::StopReading) {
                EXPECT_EQ(listener.allBytes(), testPrintBytes(100).substr(0, 13000));
            }
        }
    }
}

// A server that reads 64 bytes every 20 ms behind the smallest receive buffer: at the end of
// the run kilobytes are still on their way, most of them in the program's send queue. The
// program ends, with 0, only once the server has all of them: the same bytes as a capture
// file of the same session gets.
TEST(SocketPrinterEndOfRun, ASlowServerHasEveryByteWhenTheProgramEnds) {
    const std::string session = "\n" + std::string(18, '\n') + "T\n100\nN\nQ\n";
    const std::string capture = makeCaptureFile();
    {
        PtySession toFile(korvanex, redirected(printerAt(capture), session));
        ASSERT_EQ(toFile.waitForExit(), 0);
    }
    const std::string expected = readFileBytes(capture);
    ASSERT_EQ(expected, testPrintBytes(50));

    TcpListener server({.receiveBuffer = 1, .bytesPerRead = 64, .pauseMs = 20});
    const PtyOptions options = redirected(atServer(server, 1500), session);
    PtySession s(korvanex, options);
    const int status = s.waitForExit(15000);
    const std::string heldAtTheEnd = server.allBytes();
    EXPECT_EQ(status, 0) << visibleBytes(readFileBytes(options.standardErrorFile));
    EXPECT_EQ(heldAtTheEnd.size(), expected.size()) << "bytes the server had not yet taken when the program ended";
    EXPECT_TRUE(heldAtTheEnd == expected.substr(0, heldAtTheEnd.size())) << "the bytes differ";
    EXPECT_TRUE(server.waitForClientClose()) << "the connection was not closed";
}

// Ctrl-C at the question after a test print: the run has failed already, so its end does not
// wait the deadline for a server to confirm the job, only the short wait of an end on a
// signal. The bytes the program had sent still reach a slow server in full after it is gone.
TEST(SocketPrinterEndOfRun, ABreakEndsWithoutWaitingTheDeadlineAndLosesNoByteSent) {
    constexpr int deadlineMs = 15000;
    const struct {
        const char* what;
        TcpListener::Options options;
    } servers[] = {
        {"stopped_reading", {.behaviour = TcpListener::Behaviour::StopReading, .afterBytes = 0}},
        {"slow", {.receiveBuffer = 1, .bytesPerRead = 64, .pauseMs = 20}},
    };
    for (const auto& server : servers) {
        SCOPED_TRACE(server.what);
        TcpListener listener(server.options);
        PtySession s(korvanex, atServer(listener, deadlineMs));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        answerEach(s, "\r" + walkAnswers(""));
        ASSERT_TRUE(s.waitForText("Q QUIT?"));
        s.send("T\r100\r");
        ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 30000));
        const Clock::time_point pressed = Clock::now();
        s.send("\x03");
        ASSERT_TRUE(s.waitForText(keyWaitText, deadlineMs + 5000));
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
        EXPECT_LT(waited, 4000 * drawingTimeFactor) << "the key wait came after " << waited << " ms";
        ::testing::Test::RecordProperty(std::string("key_wait_ms_") + server.what, static_cast<int>(waited));
        EXPECT_NE(s.screenText().find("*Break*"), std::string::npos) << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), 130);
        expectTerminalRestored(s);
        if (server.options.behaviour == TcpListener::Behaviour::Record) {
            EXPECT_TRUE(listener.waitForClientClose(20000)) << "the connection was not closed";
            EXPECT_EQ(listener.allBytes(), testPrintBytes(50)) << "bytes sent before the break were lost";
        }
    }
}

// A server behind the smallest receive buffer that stops reading: in the middle of the test
// print (the program's sends stall there, and a deadline later its kernel still takes a few
// bytes more into the send queue, though the server has taken none since) or 6,604 bytes
// before its end (the rest fits in the buffers, and the wait is the one at the end). Either way the report comes
// one deadline after the last byte the server took, never one deadline for the stall and
// another after it.
TEST(SocketPrinterDeadline, AServerThatStopsReadingIsADeviceTimeoutOneDeadlineAfterItsLastRead) {
    constexpr int deadlineMs = 3000;
    struct Case {
        const char* what;
        std::size_t stopsAfter;
        bool testPrintEnds;
    };
    const Case cases[] = {
        {"stops in the middle of the test print", 1000, false},
        {"stops 6,604 bytes before the end of the test print", 7000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpListener server(
            {.behaviour = TcpListener::Behaviour::StopReading, .afterBytes = c.stopsAfter, .receiveBuffer = 1});
        const PtyOptions options = atServer(server, deadlineMs);
        const TerminalRun run = typeTestPrintSession(options, 2 * deadlineMs + 2000);
        EXPECT_EQ(server.allBytes().size(), c.stopsAfter);
        EXPECT_EQ(run.testPrintEnded, c.testPrintEnds) << "the program waited elsewhere";
        EXPECT_TRUE(run.reported) << "no report";
        if (run.reported) {
            const auto afterLastRead =
                std::chrono::duration_cast<std::chrono::milliseconds>(run.reportedAt - server.lastReadAt()).count();
            RecordProperty(std::string("reportAfterLastReadMs_") + std::to_string(c.stopsAfter),
                           std::to_string(afterLastRead));
            EXPECT_GE(afterLastRead, deadlineMs - 100) << "gave up before the deadline";
            EXPECT_LE(afterLastRead, deadlineMs + 1500) << "the report came long after one deadline";
        }
        EXPECT_TRUE(showsReport(run.screen, "Device timeout")) << run.screen;
        EXPECT_EQ(run.status, 24);
        EXPECT_TRUE(reportsOnStandardError(readFileBytes(options.standardErrorFile), "Device timeout", server));
    }
}
