// The real programs printing through a real CUPS server that the test starts itself: a raw
// queue whose device is a loopback listener, queues on a test backend that runs out of paper,
// fails or stalls, and a second server reached through CUPS_SERVER as another machine's. Then
// the hostile cases: a printer that is off, a stopped queue, a queue behind a login, a server
// that never answers and a printer whose status text carries terminal controls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "private_cupsd.h"
#include "pty_session.h"
#include "stops_answering_proxy.h"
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
    if (jobs.size() >= first &&
        std::vector<std::string>(jobs.begin() + static_cast<long>(first), jobs.end()) == expected)
        return ::testing::AssertionSuccess();
    auto sizes = [](const std::vector<std::string>& list, std::size_t from) {
        std::string text;
        for (std::size_t i = from; i < list.size(); ++i) text += std::to_string(list[i].size()) + " ";
        return text;
    };
    return ::testing::AssertionFailure() << "job sizes " << sizes(jobs, first) << "instead of " << sizes(expected, 0);
}

// korvanex sending the walk's first entry to `lpt1`, ended by the report `text` (checked
// on the screen) and a key: its status, standard error and all it wrote to the terminal.
struct FirstEntryEnd {
    int status;
    std::string standardError;
    std::string terminalOutput;
};

FirstEntryEnd firstEntryReport(const std::string& lpt1, std::vector<std::pair<std::string, std::string>> env,
                               const std::string& text) {
    PtyOptions options = printerAt(lpt1);
    for (auto& e : env) options.environment.push_back(std::move(e));
    options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", "2000");
    options.standardErrorFile = makeCaptureFile("stderr.txt");
    PtySession s(korvanex, options);
    EXPECT_TRUE(s.waitForText("PRESS <RETURN>? "));
    enter(s, "");
    enter(s, "Y");
    EXPECT_TRUE(s.waitForText(keyWaitText, 10000)) << s.screenText();
    EXPECT_NE(pcScreenText(s).find(text + " in module KORVANEX"), std::string::npos) << s.screenText();
    pressKeyAtTheKeyWait(s, "\r");
    const int status = s.waitForExit();
    return {status, readFileBytes(options.standardErrorFile), s.output()};
}

// RETURN at the title and Y at the first entry: the milliseconds from the Y to the report's
// key wait, or -1 when none came within `timeoutMs`.
long long millisecondsToTheFirstEntrysReport(PtySession& s, int timeoutMs) {
    if (!s.waitForText("PRESS <RETURN>? ")) return -1;
    enter(s, "");
    const auto firstByte = std::chrono::steady_clock::now();
    s.send("Y\r");
    const bool reported = s.waitForText(keyWaitText, timeoutMs);
    const auto waited = std::chrono::steady_clock::now() - firstByte;
    return reported ? std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() : -1;
}

std::vector<std::string> jobsOf(const TcpListener& server) {
    std::vector<std::string> jobs;
    for (const TcpListener::Connection& c : server.connections()) jobs.push_back(c.bytes);
    return jobs;
}

// A raw printer that can be off: its loopback port stays taken but refuses every connection,
// as a printer that is switched off does, until it is switched on; then it takes what comes.
class SwitchablePrinter {
public:
    SwitchablePrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot take a loopback port");
        port_ = ntohs(address.sin_port);
    }
    ~SwitchablePrinter() {
        for (int c : accepted_) ::close(c);
        ::close(fd_);
    }
    SwitchablePrinter(const SwitchablePrinter&) = delete;
    SwitchablePrinter& operator=(const SwitchablePrinter&) = delete;

    std::string address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // Once more is harmless: the port just keeps listening.
    void switchOn() {
        if (::listen(fd_, 8) != 0) throw std::runtime_error("listen failed");
    }
    // Every byte that has reached it so far, over all connections.
    const std::string& received() {
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
        char chunk[4096];
        for (int c : accepted_)
            for (ssize_t n; (n = ::recv(c, chunk, sizeof chunk, 0)) > 0;)
                bytes_.append(chunk, static_cast<std::size_t>(n));
        return bytes_;
    }
    std::size_t connections() const { return accepted_.size(); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> accepted_;
    std::string bytes_;
};

// Waits up to timeoutMs for the queue to have no job that has not completed; what is left.
std::vector<int> jobsLeftOn(const PrivateCupsd& cups, const std::string& queue, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<int> left = cups.jobIds(queue);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = cups.jobIds(queue);
    }
    return left;
}

std::string listed(const std::vector<int>& ids) {
    std::string text;
    for (int id : ids) text += std::to_string(id) + " ";
    return text;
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

// A class of queues, named as a queue is, and a queue named in other letters than the
// server's: the job goes to the server's queue, whose name the causes then give.
TEST_F(CupsPrinterEndToEnd, AClassAndAQueueInOtherLettersArePrintedToAsTheServerNamesThem) {
    TcpListener printer;
    PrivateCupsd cups({{"office", printer.address(), ""}});
    cups.addClass("everyone", {"office"});
    for (const std::string lpt1 : {"cups:everyone", "cups:OFFICE"}) {
        SCOPED_TRACE(lpt1);
        PtySession s(baldrixo, printingTo(lpt1, cups.asThisMachine()));
        ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
        enter(s, "");
        enter(s, lpt1);
        enter(s, "");
        s.send("QUIT\r");
        EXPECT_EQ(s.waitForExit(), 0);
    }
    EXPECT_EQ(jobsOf(printer), (std::vector<std::string>{" cups:everyone\r\n", " cups:OFFICE\r\n"}));
}

// The server ends a client's connection that has been idle for its timeout, as it does after
// 15 minutes by default: a line typed after that is still one job, printed once.
TEST_F(CupsPrinterEndToEnd, ALineTypedAfterTheServerEndedTheIdleConnectionPrints) {
    TcpListener printer;
    PrivateCupsd cups({{"office", printer.address(), ""}}, "", "Timeout 2");
    PtySession s(baldrixo, printingTo("cups:office", cups.asThisMachine()));
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    enter(s, "");
    enter(s, "before");
    enter(s, "");
    EXPECT_GT(cups.connectedSockets(), 0) << "the program keeps its connection between jobs";
    ASSERT_TRUE(s.waitUntil([&] { return cups.connectedSockets() == 0; }, 10000))
        << "the server has not ended the idle connection";
    enter(s, "after");
    enter(s, "");
    s.send("QUIT\r");
    EXPECT_EQ(s.waitForExit(), 0) << s.screenText();
    EXPECT_EQ(jobsOf(printer), (std::vector<std::string>{" before\r\n", " after\r\n"}));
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
        const char* cause = "";   // what the cause after the end says
    } cases[] = {
        {"cups:paperout", "Out of paper", 27},
        {"cups:failing", "Device I/O error", 57},
        {"cups:stopping", "Device timeout", 24},
        {"cups:stalling", "Device timeout", 24},
        {"cups:refusing", "Permission denied", 70},
        {"cups:rejecting", "Device unavailable", 68},
        {"cups:nosuchqueue", "Device unavailable", 68, false, "no such queue"},
        // A path that leads back to a queue of the server is still no queue's name.
        {"cups:paperout/../paperout", "Device unavailable", 68, false, "no such queue"},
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
        EXPECT_NE(s.output().find(c.cause), std::string::npos) << visibleBytes(s.output());
    }
    EXPECT_TRUE(printer.connections().empty()) << "no job reached the printer of a refusing queue";

    // No server at all: no socket, or a port nobody listens on.
    const std::string closedPort = "127.0.0.1:" + std::to_string(TcpListener().port());
    for (const auto& [server, cause] :
         {std::pair{cups.root() + "/no-server.sock", "no-server.sock"}, std::pair{closedPort, "connection refused"}}) {
        SCOPED_TRACE(server);
        PtySession s(korvanex, printingTo("cups:", {{"CUPS_SERVER", server}}, 1500));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        enter(s, "");
        enter(s, "Y");
        ASSERT_TRUE(s.waitForText(keyWaitText, 10000)) << s.screenText();
        EXPECT_NE(pcScreenText(s).find("Device unavailable in module KORVANEX"), std::string::npos) << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), 68);
        EXPECT_NE(s.output().find(cause), std::string::npos) << visibleBytes(s.output());
    }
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

// A printer that is off (the socket backend cannot connect and retries), a queue stopped by
// its administrator and a printer out of paper: the session ends with the printer's report, its
// job is cancelled, and once the printer is back nothing of it prints.
TEST_F(CupsPrinterEndToEnd, APrinterErrorCancelsTheSessionsJobAndNothingOfItPrintsOnceThePrinterIsBack) {
    SwitchablePrinter off;
    SwitchablePrinter behindStoppedQueue;
    behindStoppedQueue.switchOn();
    PrivateCupsd cups({{"offline", off.address(), ""},
                       {"stopped", behindStoppedQueue.address(), ""},
                       {"paperout", "testprinter:/paper-out", ""}});
    cups.stopQueue("stopped");
    const struct {
        std::string queue;
        std::string report;
        int number;
        SwitchablePrinter* printer;  // none for the test backend, which never prints
    } cases[] = {
        {"offline", "Device timeout", 24, &off},
        {"stopped", "Device timeout", 24, &behindStoppedQueue},
        {"paperout", "Out of paper", 27, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        PtyOptions options = printingTo("cups:" + c.queue, cups.asThisMachine(), 2000);
        options.standardErrorFile = makeCaptureFile("stderr.txt");
        PtySession s(baldrixo, options);
        ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
        enter(s, "");
        s.send("LOST LINE\r");
        ASSERT_TRUE(s.waitForText(keyWaitText, 10000)) << s.screenText();
        EXPECT_NE(pcScreenText(s, 80).find(c.report + " in module BALDRIXO"), std::string::npos) << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), c.number);

        const std::string err = readFileBytes(options.standardErrorFile);
        EXPECT_NE(err.find("baldrixo: " + c.report + " in module BALDRIXO at address "), std::string::npos)
            << visibleBytes(err);
        EXPECT_NE(err.find("(LPT1=cups:" + c.queue + ": "), std::string::npos) << visibleBytes(err);
        std::smatch cancelled;
        if (std::regex_search(err, cancelled, std::regex("job ([0-9]+) cancelled"))) {
            const std::vector<int> all = cups.jobIds(c.queue, true);
            EXPECT_NE(std::find(all.begin(), all.end(), std::stoi(cancelled[1])), all.end())
                << "the cancelled job is not one of the queue's: " << listed(all);
        } else {
            ADD_FAILURE() << "the cause does not say that the job was cancelled: " << visibleBytes(err);
        }
        EXPECT_EQ(listed(jobsLeftOn(cups, c.queue, 3000)), "") << "jobs of the session still waiting to print";

        // The printer is back: switched on, the queue started.
        if (c.printer != nullptr) c.printer->switchOn();
        cups.startQueue(c.queue);
    }
    // Nothing can print once no job waits and no backend is left to try again (the socket
    // backend would try 5 s after it first failed, then 10 s later).
    EXPECT_TRUE(waitFor([&] { return !cups.runsAChild(); }, 10000)) << "a backend still runs";
    for (const auto& c : cases) {
        if (c.printer == nullptr) continue;
        EXPECT_EQ(c.printer->received(), "") << c.queue << ": the session's line printed after all, over "
                                             << c.printer->connections() << " connection(s)";
    }
}

// Every request for the queue, not only its jobs, is answered with HTTP 401.
TEST_F(CupsPrinterEndToEnd, AQueueBehindALoginIsPermissionDeniedWithNoPasswordPrompt) {
    TcpListener printer;
    PrivateCupsd cups({{"locked", printer.address(), "", true}});
    const auto [status, err, output] = firstEntryReport("cups:locked", cups.asStranger(), "Permission denied");
    EXPECT_EQ(output.find("assword"), std::string::npos) << "a password prompt on the screen";
    EXPECT_EQ(status, 70) << cups.errorLog();

    EXPECT_NE(err.find("korvanex: Permission denied in module KORVANEX at address "), std::string::npos)
        << visibleBytes(err);
    EXPECT_NE(err.find("(LPT1=cups:locked: "), std::string::npos) << visibleBytes(err);
    EXPECT_TRUE(printer.connections().empty()) << "a job got past the login";
}

// CUPS_SERVER names a host whose port takes the connection and the request and never answers.
TEST_F(CupsPrinterEndToEnd, AServerThatNeverAnswersIsDeviceUnavailableSoonAfterTheDeadline) {
    TcpListener silent;  // reads what comes and never writes
    const std::string home = std::filesystem::path(makeCaptureFile("client.conf")).parent_path();
    for (const std::string lpt1 : {"cups:dotmatrix", "cups:"}) {
        SCOPED_TRACE(lpt1);
        const std::size_t connectionsBefore = silent.connections().size();
        PtyOptions options = printingTo(
            lpt1,
            {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(silent.port())}, {"CUPS_SERVERROOT", home}, {"HOME", home}},
            2000);
        options.standardErrorFile = makeCaptureFile("stderr.txt");
        PtySession s(korvanex, options);
        const long long waited = millisecondsToTheFirstEntrysReport(s, 9000);
        ASSERT_GE(waited, 0) << "no report within 9000 ms of the first byte, over "
                             << silent.connections().size() - connectionsBefore << " connection(s) to the server";
        EXPECT_LT(waited, 6000) << "a deadline of 2000 ms";
        EXPECT_GT(silent.connections().size(), connectionsBefore) << "the server was never asked";
        EXPECT_NE(pcScreenText(s).find("Device unavailable in module KORVANEX"), std::string::npos) << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), 68);
        expectTerminalRestored(s);

        const std::string err = readFileBytes(options.standardErrorFile);
        EXPECT_NE(err.find("korvanex: Device unavailable in module KORVANEX at address "), std::string::npos)
            << visibleBytes(err);
        EXPECT_NE(err.find("(LPT1=" + lpt1 + ": "), std::string::npos) << visibleBytes(err);
        EXPECT_NE(err.find("127.0.0.1"), std::string::npos) << "the cause names the server: " << visibleBytes(err);
    }
}

// The server answers the program's first requests and then nothing more: every later request
// gives up at the deadline too, not only the first, during the look-up as while a job goes out.
TEST_F(CupsPrinterEndToEnd, AServerThatStopsAnsweringMidwayIsReportedSoonAfterTheDeadline) {
    TcpListener printer;
    PrivateCupsd cups({{"dotmatrix", printer.address(), ""}}, "dotmatrix");
    const struct {
        std::string lpt1;
        int answers;
        std::string report;
        int status;
    } runs[] = {
        {"cups:dotmatrix", 1, "Device timeout", 24},  // the queue found by its one answer, then the job
        {"cups:", 1, "Device unavailable", 68},       // the default: its look-up
        {"cups:", 2, "Device unavailable", 68},       // the default: its state
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.lpt1 + " after " + std::to_string(run.answers) + " answer(s)");
        StopsAnsweringProxy server(cups.socketPath(), run.answers);
        std::vector<std::pair<std::string, std::string>> env = cups.asThisMachine();
        env.emplace_back("CUPS_SERVER", server.address());
        PtyOptions options = printingTo(run.lpt1, env, 2000);
        options.standardErrorFile = makeCaptureFile("stderr.txt");
        PtySession s(korvanex, options);
        const long long waited = millisecondsToTheFirstEntrysReport(s, 20000);
        ASSERT_GE(waited, 0) << "no report within 20000 ms of the first byte, over " << server.connections()
                             << " connection(s)";
        EXPECT_TRUE(server.wentSilent()) << "the program asked no more than the server answered";
        EXPECT_LT(waited, 6000 * drawingTimeFactor)
            << "a deadline of 2000 ms, over " << server.connections() << " connection(s)";
        EXPECT_NE(pcScreenText(s).find(run.report + " in module KORVANEX"), std::string::npos) << s.screenText();
        pressKeyAtTheKeyWait(s, "\r");
        EXPECT_EQ(s.waitForExit(), run.status);
        expectTerminalRestored(s);
        const std::string err = readFileBytes(options.standardErrorFile);
        EXPECT_NE(err.find("the CUPS server " + server.address() + " did not answer within 2000 ms"), std::string::npos)
            << visibleBytes(err);
    }
    EXPECT_TRUE(printer.connections().empty()) << "nothing reached the printer";
}

// The printer's status text, as its backend set it, starts a title change and clears the screen.
TEST_F(CupsPrinterEndToEnd, ControlBytesInThePrintersStatusTextReachStandardErrorAsVisibleEscapes) {
    PrivateCupsd cups({{"hostile", "testprinter:/hostile-message", ""}});
    const auto [status, err, output] = firstEntryReport("cups:hostile", cups.asThisMachine(), "Out of paper");
    EXPECT_EQ(status, 27);
    EXPECT_TRUE(isOneInertLine(err));
    EXPECT_NE(err.find("korvanex: Out of paper in module KORVANEX at address "), std::string::npos)
        << visibleBytes(err);
    EXPECT_NE(err.find("\\e]0;title\\x07\\e[2J"), std::string::npos)
        << "the status text, escaped: " << visibleBytes(err);
}
