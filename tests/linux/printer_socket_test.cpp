// The printer on a raw print server: the forms of LPT1, the bytes of each statement in one
// send, and every way the server can fail, against a real listener on the loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "printer_port.h"
#include "signals.h"
#include "socket_address.h"
#include "tcp_listener.h"

namespace {

using Host::DeviceStatus;
using Clock = std::chrono::steady_clock;

// Also appears as "300 ms" in the failure texts checked below, so a change here needs the same
// change there.
constexpr int testDeadlineMilliseconds = 300;

// Covers only the splitting of the text; no name is looked up and no connection is made.
TEST(SocketAddress, TheFormsAfterSocketSlashSlash) {
    struct Case {
        const char* value;
        bool valid;
        const char* host;
        uint16_t port;
    };
    // Port 9100 applies when none is given. Ports 1 to 65535 are valid: 0 is refused, and so is
    // 65536, which would wrap to 0 in 16 bits. Brackets keep an IPv6 address's colons apart from
    // the port's and are not part of the host.
    const Case cases[] = {
        {"printer", true, "printer", 9100},
        {"printer.lan:9101", true, "printer.lan", 9101},
        {"192.0.2.7:515", true, "192.0.2.7", 515},
        {"[::1]", true, "::1", 9100},
        {"[fe80::1%eth0]:9102", true, "fe80::1%eth0", 9102},
        {"", false, "", 9100},
        {"printer:", false, "printer", 9100},
        {"printer:0", false, "printer", 9100},
        {"printer:65536", false, "printer", 9100},
        {"printer:91x", false, "printer", 9100},
        {"printer/queue", false, "printer/queue", 9100},
        {"[::1", false, "", 9100},
        {"[::1]9100", false, "::1", 9100},
    };
    for (const Case& c : cases) {
        const SocketAddress::Address a = SocketAddress::parse(c.value);
        EXPECT_EQ(a.valid, c.valid) << c.value;
        // The host is compared for invalid values too, but the port only where the address is
        // valid.
        EXPECT_EQ(a.host, c.host) << c.value;
        if (c.valid) {
            EXPECT_EQ(a.port, c.port) << c.value;
        }
    }
}

// Each test runs its own listener and points LPT1 at it. The connection belongs to the process, so
// TearDown closes it before the settings are removed.
class PrinterSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // A send on a connection the server has reset would otherwise end the test process by
        // SIGPIPE instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        setenv("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(testDeadlineMilliseconds).c_str(), 1);
    }
    void TearDown() override {
        Host::closePrinter();
        unsetenv("LPT1");
        unsetenv("KORVANEX_PRINTER_TIMEOUT_MS");
    }
    static void usePrinter(const std::string& value) { setenv("LPT1", value.c_str(), 1); }

    // One print statement's bytes, then its end.
    static DeviceStatus statement(const std::string& bytes) {
        for (char c : bytes)
            if (DeviceStatus s = Host::writePrinterByte(static_cast<uint8_t>(c)); s != DeviceStatus::Ok) return s;
        // An Ok for a single byte does not say that it was sent; a failure may come only from this
        // call, so its status is the statement's.
        return Host::endPrinterStatement();
    }
    static std::string cause() { return std::string(Host::lastFailureCause()); }
};

TEST_F(PrinterSocket, EachStatementGoesOutWholeAndTheCloseWaitsForTheServer) {
    TcpListener server;
    usePrinter(server.address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // A two-byte escape, all 256 values with the zero byte, 20002 bytes and a piece without a line
    // end: 20264 bytes in four statements.
    const std::string statements[] = {"\x1b@", all, std::string(20000, 'x') + "\r\n", "last"};
    std::string sent;
    for (const std::string& s : statements) {
        // Used only to name the failing statement in the message.
        const std::size_t before = sent.size();
        ASSERT_EQ(statement(s), DeviceStatus::Ok);
        sent += s;
        // On the wire when the statement returns: no byte waits for the next one.
        ASSERT_TRUE(server.waitForBytes(sent.size())) << "after the statement starting at byte " << before;
    }
    Host::closePrinter();
    EXPECT_TRUE(server.waitForClientClose(0)) << "the close returns once the server has closed its side";
    // The four statements shared one connection; none of them reconnected.
    ASSERT_EQ(server.connections().size(), 1u);
    EXPECT_EQ(server.allBytes(), sent);
    EXPECT_LT(server.connections()[0].reads, 30) << "not one packet per byte";
}

TEST_F(PrinterSocket, NamesAndIpv6AddressesReachTheServer) {
    TcpListener v4;
    TcpListener v6(TcpListener::Behaviour::Record, 0, true);
    // The first address needs a name lookup, the second the brackets around an IPv6 address.
    const std::string values[] = {"socket://localhost:" + std::to_string(v4.port()),
                                  "socket://[::1]:" + std::to_string(v6.port())};
    for (const std::string& value : values) {
        usePrinter(value);
        ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok) << value << ": " << cause();
        ASSERT_EQ(statement("hello\r\n"), DeviceStatus::Ok);
        Host::closePrinter();
    }
    EXPECT_EQ(v4.allBytes() + v6.allBytes(), "hello\r\nhello\r\n");
}

// Four ways an open can fail. Each gives the same status, so the cause text is what tells them
// apart for the user.
TEST_F(PrinterSocket, RefusedUnknownSilentAndMalformedAreUnavailable) {
    // Takes the port of a listener that is gone again when its block ends. Nothing listens there,
    // so the connection is refused at once.
    uint16_t closedPort;
    { closedPort = TcpListener().port(); }
    usePrinter("socket://127.0.0.1:" + std::to_string(closedPort));
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    EXPECT_NE(cause().find("refused"), std::string::npos) << cause();

    // Names under .invalid are reserved and never resolve.
    usePrinter("socket://no-such-printer.invalid");
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    // Only the start of the text is compared, because the rest comes from the resolver and differs
    // between systems.
    EXPECT_EQ(cause().rfind("LPT1=socket://no-such-printer.invalid: ", 0), 0u) << cause();

    // A service name is not accepted as a port, so this fails in the parsing like "printer:91x"
    // above.
    usePrinter("socket://printer:http");
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);

    // A server whose queue of connections is full answers no new one.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose a free port; getsockname below then reads which one it was.
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Linux drops connection requests to a full queue instead of refusing them. A few unaccepted
    // connections fill a queue of length 0, and the next client hears nothing.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a filler that does not fit either would otherwise hold up the test
        // in connect.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the fillers' handshakes settle
    usePrinter("socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const auto start = Clock::now();
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Allows 20 ms of slack below the deadline, so 280 ms is the least that passes.
    EXPECT_GE(waited, testDeadlineMilliseconds - 20);
    EXPECT_LT(waited, testDeadlineMilliseconds + 1000);
    EXPECT_NE(cause().find("no answer within 300 ms"), std::string::npos) << cause();
    for (int c : fillers) ::close(c);
    ::close(full);
}

TEST_F(PrinterSocket, AServerThatStopsTakingBytesIsATimeout) {
    TcpListener server(TcpListener::Behaviour::StopReading, 100, false, 4096);
    usePrinter(server.address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    // 79 characters and CR LF make a statement of 81 bytes.
    const std::string line = std::string(79, 'x') + "\r\n";
    DeviceStatus status = DeviceStatus::Ok;
    Clock::time_point lastOk = Clock::now();
    // The kernel buffers on both sides go on taking bytes after the server stops reading, so many
    // statements succeed before one fails. The limit is about 8 MB.
    for (int i = 0; i < 100000 && status == DeviceStatus::Ok; ++i) {
        status = statement(line);
        // Remembers the end of the last good statement, so the time measured below is that of the
        // failing one alone.
        if (status == DeviceStatus::Ok) lastOk = Clock::now();
    }
    EXPECT_EQ(status, DeviceStatus::NotReady);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastOk).count();
    EXPECT_GE(waited, testDeadlineMilliseconds - 20);
    EXPECT_NE(cause().find("took no byte for 300 ms"), std::string::npos) << cause();
    const auto closeStart = Clock::now();
    Host::closePrinter();
    // After a timeout the server may still not be reading, so the close must not wait without end
    // for it.
    EXPECT_LT(Clock::now() - closeStart, std::chrono::milliseconds(testDeadlineMilliseconds + 500));
}

// A server that resets the connection, or closes it before it has read every byte sent:
// bytes were lost, and the next statement says so.
TEST_F(PrinterSocket, AResetOrACloseBeforeEveryByteIsReadIsAnIoError) {
    for (TcpListener::Behaviour behaviour : {TcpListener::Behaviour::Reset, TcpListener::Behaviour::Close}) {
        TcpListener server(behaviour, 5);
        usePrinter(server.address());
        ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
        // Ok although the server does not read all ten bytes: a successful send only means that
        // the kernel has taken them.
        ASSERT_EQ(statement("1234567890"), DeviceStatus::Ok);
        // Waits for the server to have ended, so the next statements meet a connection that is
        // already lost.
        ASSERT_TRUE(server.waitUntil([](const auto& cs) { return !cs.empty() && cs[0].serverEnded; }));
        DeviceStatus status = DeviceStatus::Ok;
        const auto until = Clock::now() + std::chrono::seconds(3);
        // The news of the lost connection may take a moment to arrive, so a few statements can
        // still succeed. The 3 second limit ends the loop if it never comes.
        while (status == DeviceStatus::Ok && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            status = statement("more");
        }
        EXPECT_EQ(status, DeviceStatus::OtherError) << static_cast<int>(behaviour);
        EXPECT_FALSE(cause().empty());
        EXPECT_EQ(server.connections().size(), 1u) << "no new connection after bytes were lost";
        Host::closePrinter();
    }
}

// Print servers close a connection left idle, after they have read every byte. The next
// statement goes out on a new connection, also when the server takes a moment to come back;
// each byte reaches the server once. A server that does not come back within the deadline
// is a Device timeout.
TEST_F(PrinterSocket, AServerThatClosedAnIdleConnectionGetsTheNextBytesOnANewOne) {
    TcpListener server(TcpListener::Behaviour::CloseOnceRead, 7);  // reads one line, then closes
    usePrinter(server.address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    std::size_t connections = 0;
    // Each line is 7 bytes, the same count the listener was given, so the server closes with
    // nothing left unread.
    for (const char* line : {"LINE 1\n", "LINE 2\n", "LINE 3\n"}) {
        ASSERT_EQ(statement(line), DeviceStatus::Ok) << line << ": " << cause();
        ++connections;
        // The server must have closed before the next statement starts; otherwise that statement
        // could still go out on the old connection and be lost.
        ASSERT_TRUE(server.waitUntil([&](const auto& cs) { return cs.size() == connections && cs.back().serverEnded; }))
            << line;
    }
    EXPECT_EQ(Host::closePrinter(), DeviceStatus::Ok) << "every byte was taken: " << cause();
    std::vector<std::string> jobs;
    for (const TcpListener::Connection& c : server.connections()) jobs.push_back(c.bytes);
    // One line for each connection: nothing was lost at the change and nothing sent before it was
    // repeated.
    EXPECT_EQ(jobs, (std::vector<std::string>{"LINE 1\n", "LINE 2\n", "LINE 3\n"}));

    // Gone for a moment, on the same port: the wait for it is within the deadline.
    auto first = std::make_unique<TcpListener>(TcpListener::Behaviour::CloseOnceRead, 7);
    // Kept because the listener is destroyed below and a new one must come up on the same port.
    const uint16_t port = first->port();
    usePrinter(first->address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(statement("LINE 1\n"), DeviceStatus::Ok);
    ASSERT_TRUE(first->waitUntil([](const auto& cs) { return !cs.empty() && cs.back().serverEnded; }));
    // From here on connections to the port are refused until the thread brings a listener back.
    first.reset();
    std::thread comesBack([&] {
        // 150 ms away, half of what the writer is prepared to wait, so it has to try more than
        // once or wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(testDeadlineMilliseconds / 2));
        first = std::make_unique<TcpListener>(TcpListener::Options{.port = port});
    });
    const DeviceStatus status = statement("LINE 2\n");
    // The thread assigns first, so the pointer may be used again only after this join.
    comesBack.join();
    EXPECT_EQ(status, DeviceStatus::Ok) << cause();
    EXPECT_EQ(Host::closePrinter(), DeviceStatus::Ok) << cause();
    // The new listener has seen only the second line; the first was read by the old one and is not
    // sent again.
    EXPECT_EQ(first->allBytes(), "LINE 2\n");

    // Gone for good.
    auto gone = std::make_unique<TcpListener>(TcpListener::Behaviour::CloseOnceRead, 7);
    usePrinter(gone->address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(statement("LINE 1\n"), DeviceStatus::Ok);
    ASSERT_TRUE(gone->waitUntil([](const auto& cs) { return !cs.empty() && cs.back().serverEnded; }));
    gone.reset();
    const auto start = Clock::now();
    // NotReady and not OtherError: the server had read all it was sent, so no byte is lost and
    // only the waiting has failed.
    EXPECT_EQ(statement("LINE 2\n"), DeviceStatus::NotReady);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, testDeadlineMilliseconds - 20);
    EXPECT_LT(waited, testDeadlineMilliseconds + 1000);
    EXPECT_NE(cause().find("closed the connection, and no new one was taken within 300 ms"), std::string::npos)
        << cause();
}

TEST_F(PrinterSocket, AnEndingSignalSendsTheBytesOfTheStatementInProgress) {
    TcpListener server;
    usePrinter(server.address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(statement("first\r\n"), DeviceStatus::Ok);
    // Ten bytes without endPrinterStatement, so they belong to a statement that is still open.
    for (char c : std::string("half a sta")) ASSERT_EQ(Host::writePrinterByte(static_cast<uint8_t>(c)), DeviceStatus::Ok);
    // Called directly, as the handler of an ending signal would do. No signal is raised, so the
    // test process goes on.
    PrinterPort::closeFromSignal();
    EXPECT_TRUE(server.waitForClientClose());
    // The unfinished statement follows the finished one, and the finished one is not sent again.
    EXPECT_EQ(server.allBytes(), "first\r\nhalf a sta");
}

// An ending signal that comes while a statement is being sent is taken at the return of the
// send, before the program has noted what went out; its handler then sends the rest. Every
// signal that ends the program must wait for that note, or those bytes go out twice. A child
// sends numbered lines without pause until a signal ends it; the server must get each
// number once, in order.
TEST(PrinterSocketSignals, NoEndingSignalSendsAByteTwice) {
    for (const int signal : {SIGUSR1, SIGALRM, SIGRTMIN + 3, SIGTERM}) {
        // The signal comes at 20, 27, 34, 41, 48 and 55 ms in the six rounds, to meet the child at
        // different points of its sending.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", round " + std::to_string(round));
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
            // Listening starts before the fork, so the child cannot connect too early.
            ASSERT_EQ(::listen(listener, 1), 0);
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            const std::string lpt1 = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::setenv("LPT1", lpt1.c_str(), 1);
                // Only the child installs the handlers; the test process keeps its own.
                Signals::install();
                // The exit codes 90, 91 and 92 tell a failed open, byte and statement end apart.
                // _exit leaves without running the copied test program's cleanup.
                if (Host::openPrinter() != DeviceStatus::Ok) ::_exit(90);
                char line[24];
                for (long number = 0;; ) {
                    // 400 lines of 10 bytes make statements of 4000 bytes, one after another
                    // without a pause.
                    for (int i = 0; i < 400; ++i, ++number) {
                        std::snprintf(line, sizeof line, "%09ld\n", number);
                        for (const char* c = line; *c != '\0'; ++c)
                            if (Host::writePrinterByte(static_cast<uint8_t>(*c)) != DeviceStatus::Ok) ::_exit(91);
                    }
                    if (Host::endPrinterStatement() != DeviceStatus::Ok) ::_exit(92);
                }
            }
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(connection, 0);
            std::string received;
            char buffer[65536];
            const auto signalAt = Clock::now() + std::chrono::milliseconds(20 + 7 * round);
            bool signalled = false;
            for (;;) {
                if (!signalled && Clock::now() >= signalAt) {
                    ::kill(child, signal);
                    signalled = true;
                }
                pollfd entry{connection, POLLIN, 0};
                // Five seconds without data or an end counts as a hung child and stops the
                // reading.
                if (::poll(&entry, 1, 5000) <= 0) break;
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                // The child's exit closes its side, so 0 here is the normal end.
                if (n <= 0) break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(connection);
            ::close(listener);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The child must end through its handler with 128 + signal; SIGTERM, 15, gives 143.
            // Being killed outright by the signal would fail WIFEXITED.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << "status " << status;

            ASSERT_GT(received.size(), 100000u) << "the child was sending when the signal came";
            // The signal may fall in the middle of a line, so an incomplete last one is left out:
            // 123457 bytes give 123450.
            const std::size_t whole = received.size() / 10 * 10;
            for (std::size_t at = 0; at < whole; at += 10) {
                char expected[24];
                // The place tells the number: at byte 120 the line must be 000000012. A byte sent
                // twice shifts all that follows, so the first mismatch is enough.
                std::snprintf(expected, sizeof expected, "%09zu\n", at / 10);
                if (received.compare(at, 10, expected) != 0) {
                    ADD_FAILURE() << "line " << at / 10 << " reads " << received.substr(at, 10);
                    break;
                }
            }
        }
    }
}

// The window above is too short for a test to hit every time; what closes it can be seen:
// while a send is guarded, every signal whose default action ends the process and that the
// program ends on is held back. The list here is the system's, not the program's.
TEST(PrinterSocketSignals, ASendHoldsBackEverySignalThatEndsTheProgram) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Signals::install();
        // Needs a name to live until the end of the block; an unnamed object would release the
        // signals before the mask is read.
        const Signals::EndingHeld held;
        sigset_t mask;
        // With a null set nothing is changed and the current mask is returned.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::vector<int> ending = {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
        // SIGRTMIN and SIGRTMAX are found at run time, so the real-time signals are added in a
        // loop.
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
        for (const int s : ending)
            if (sigismember(&mask, s) != 1) ::_exit(s);
        ::_exit(0);
    }
    int status = 0;
    // The child reports through its exit code: 0 if all are held, otherwise the number of the
    // first that is not. No signal has the number 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << WEXITSTATUS(status) << " is not held back during a send";
}

}  // namespace
