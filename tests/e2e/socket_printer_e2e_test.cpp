// The real programs printing to a raw print server: a listener on the loopback records
// what arrives; sessions, their ends and the server's failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

using ExpectedPrintout::allYesWalkBytes;
using ExpectedPrintout::walkAnswers;

// A deadline of 0 leaves the variable unset, so the program runs with its own default.
PtyOptions printerAtServer(const TcpListener& server, int deadlineMs = 0) {
    PtyOptions options = printerAt(server.address());
    if (deadlineMs > 0) options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(deadlineMs));
    return options;
}

// A test print of 3, Y to run it again, N to leave it; then the typewriter at tab 10 with two
// lines, each followed by an empty entry that keeps the tab; MENU goes back to the action prompt
// and Q quits.
const std::string sessionKeys = "T\r3\rY\rN\rTY\r10\rHELLO\r\rWORLD\r\rMENU\rQ\r";

// The walk, two test prints and two typed lines; the bytes that reached the printer.
std::string wholeSession(PtyOptions options, const std::function<std::string()>& received) {
    PtySession s(korvanex, std::move(options));
    // EXPECT and not ASSERT, here and in reportedError: the ASSERT macros return without a value,
    // which a function with a result does not allow.
    EXPECT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\r" + walkAnswers("Y"));
    EXPECT_TRUE(s.waitForText("Q QUIT?"));
    answerEach(s, sessionKeys);
    EXPECT_EQ(s.waitForExit(), 0);
    expectTerminalRestored(s);
    // Called only after the program has ended, so the callback sees the output of the whole run,
    // and it can do its own waiting first.
    return received();
}

// Waits for the report of an error and its key wait; the exit status after a key.
int reportedError(PtySession& s, const std::string& text) {
    EXPECT_TRUE(s.waitForText(keyWaitText, 8000)) << s.screenText();
    // Looked for only once the key wait is on the screen, as the report comes before it.
    EXPECT_NE(pcScreenText(s).find(text + " in module KORVANEX at address "), std::string::npos) << s.screenText();
    pressKeyAtTheKeyWait(s, "\r");
    return s.waitForExit();
}

}  // namespace

TEST(SocketPrinterEndToEnd, AWholeSessionSendsTheBytesOfAFileCaptureAndClosesTheConnection) {
    const std::string capture = makeCaptureFile();
    // The file run sets the expected bytes; the server run below goes through the same function
    // with the same keys.
    const std::string toFile = wholeSession(printerAt(capture), [&] { return readFileBytes(capture); });

    TcpListener server;
    const std::string toServer = wholeSession(printerAtServer(server), [&] {
        // The program's exit does not mean the listener has read everything; the end of the
        // connection does, since it comes after the last byte.
        EXPECT_TRUE(server.waitForClientClose());
        return server.allBytes();
    });
    EXPECT_EQ(toServer.size(), toFile.size());
    EXPECT_TRUE(toServer == toFile) << "the bytes differ";
    // ASSERT, because the next line takes element 0.
    ASSERT_EQ(server.connections().size(), 1u) << "one connection for the run";
    // Counts the listener's reads, one of which may take in several packets, so this is an upper
    // limit and not an exact number.
    EXPECT_LT(server.connections()[0].reads, 40) << "the statements' bytes came in few packets";
}

TEST(SocketPrinterEndToEnd, CtrlCSigtermAndSighupLeaveEveryPrintedByteWithTheServer) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TcpListener server;
        PtySession s(korvanex, printerAtServer(server));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        answerEach(s, "\r" + walkAnswers("Y"));
        ASSERT_TRUE(s.waitForText("Q QUIT?"));
        s.send("T\r200\r");
        // The question comes after the test print, so all of its bytes have been printed by the
        // time the program is broken off.
        ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 8000)) << s.screenText();
        if (signal == SIGINT) {
            // Typed as a key on the terminal, not sent as a signal, so this case goes through the
            // report and its key wait; the other two end without a key.
            s.send("\x03");
            pressKeyAtTheKeyWait(s, "\r");
            EXPECT_EQ(s.waitForExit(), 130);
        } else {
            s.signal(signal);
            EXPECT_EQ(s.waitForExit(), 128 + signal);
        }
        EXPECT_TRUE(server.waitForClientClose()) << "FIN at the close";
        // The Y answers print the walk, then come an empty line and the test print. The helper
        // takes half the number typed: 200 at the prompt is testPrintBytes(100).
        EXPECT_TRUE(server.allBytes() == allYesWalkBytes() + "\r\n" + testPrintBytes(100))
            << server.allBytes().size() << " bytes";
        expectTerminalRestored(s);
    }
}

TEST(SocketPrinterEndToEnd, TheServersFailuresAreTheirReports) {
    struct Case {
        const char* what;
        TcpListener::Behaviour behaviour;
        std::size_t afterBytes;
        int receiveBuffer;
        bool inTheWalk;  // or a long test print from the action prompt
        const char* text;
        int number;
    };
    // A connection that is gone is error 57 and one that no longer takes bytes is error 24. The
    // third case has a small receive buffer, so that the bytes back up sooner.
    const Case cases[] = {
        {"reset", TcpListener::Behaviour::Reset, 1, 0, true, "Device I/O error", 57},
        {"closed", TcpListener::Behaviour::Close, 1, 0, true, "Device I/O error", 57},
        {"stopped reading", TcpListener::Behaviour::StopReading, 100, 4096, false, "Device timeout", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TcpListener server(c.behaviour, c.afterBytes, false, c.receiveBuffer);
        PtySession s(korvanex, printerAtServer(server, 300));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        if (c.inTheWalk) {
            s.send("\r");
            ASSERT_TRUE(s.waitForText("1. CLEAR PRINTER BUFFER? "));
            s.send("Y\r");
            // Makes sure the first answer's bytes have arrived, so the connection exists before
            // the next answer goes out.
            ASSERT_TRUE(server.waitForBytes(1));
            // The server resets or closes at the next bytes; a later statement finds it out.
            s.send("Y\r");
            // Without this wait the next entries could still be written to a live connection.
            ASSERT_TRUE(server.waitForServerEnd());
            // A write to a connection the other side has ended can still succeed, and only a later
            // one fails. So answers go on, at most 8, until the report is there.
            for (int entry = 0; entry < 8 && s.output().find(keyWaitText) == std::string::npos; ++entry) {
                // Remembers where the output stood, so that only a question mark printed after
                // this answer counts as the next question.
                const std::size_t before = s.output().size();
                s.send("Y\r");
                s.waitUntil(
                    [&] {
                        return s.output().find('?', before) != std::string::npos ||
                               s.output().find(keyWaitText) != std::string::npos;
                    },
                    3000);
            }
        } else {
            // Empty answers print nothing in the walk, so the 100 bytes after which the server
            // stops reading fall within the test print.
            answerEach(s, "\r" + walkAnswers(""));
            // The three Y entries ask for re-runs, so there is more to send than one print if the
            // first does not stall.
            s.send("T\r200\rY\rY\rY\r");
        }
        EXPECT_EQ(reportedError(s, c.text), c.number);
        expectTerminalRestored(s);
    }

    // The temporary listener is gone at the end of the statement, which leaves a port number where
    // nobody listens and a connection is refused.
    uint16_t closedPort;
    { closedPort = TcpListener().port(); }
    PtyOptions refused = printerAt("socket://127.0.0.1:" + std::to_string(closedPort));
    PtySession s(korvanex, refused);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    // The title still appears with no server there; the report comes once the first Y has
    // something to print.
    answerEach(s, "\rY\r");
    EXPECT_EQ(reportedError(s, "Device unavailable"), 68);
}

// A print server that ends each connection once it has read a line, as servers end one left
// idle: each typed line still goes out, once, on a connection of its own, and the run ends well.
TEST(SocketPrinterEndToEnd, TheTypewriterGoesOnAfterTheServerEndsAnIdleConnection) {
    // 15 is the length of one printed line: five spaces, eight characters, CR and LF. All three
    // texts below have eight characters; one of another length would no longer fit this limit.
    TcpListener server(TcpListener::Behaviour::CloseOnceRead, 15);
    PtySession s(baldrixo, printerAtServer(server));
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    s.send("5\r");
    const std::vector<std::string> lines = {"Dear Sir", "Line two", "The end."};
    std::vector<std::string> expected;
    for (const std::string& line : lines) {
        s.send(line + "\r\r");  // the line, then RETURN at the tab question: the same tab
        expected.push_back("     " + line + "\r\n");
        // Waits until the server has ended this line's connection, so the next line is sure to
        // meet an ended one. The size check also demands one connection for each line so far.
        ASSERT_TRUE(server.waitUntil([&](const auto& cs) {
            return cs.size() == expected.size() && cs.back().serverEnded;
        })) << line;
    }
    s.send("QUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    expectTerminalRestored(s);
    std::vector<std::string> received;
    // Compared connection by connection, so a line that was lost, split or sent twice would show.
    for (const TcpListener::Connection& c : server.connections()) received.push_back(c.bytes);
    EXPECT_EQ(received, expected);
}

TEST(SocketPrinterEndToEnd, TheTypewriterProgramPrintsEachLineAsItIsEntered) {
    TcpListener server;
    PtySession s(baldrixo, printerAtServer(server));
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    s.send("5\r");
    s.send("Dear Sir\r");
    // Waits with no further key sent, which proves that the line is not held back until the next
    // entry or the end.
    ASSERT_TRUE(server.waitForBytes(15)) << "the line is with the server before the next entry";
    EXPECT_EQ(server.allBytes(), "     Dear Sir\r\n");
    // The empty entry answers the tab question, so that QUIT is read as the next line.
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_TRUE(server.waitForClientClose());
}
