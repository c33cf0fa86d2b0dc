// The printer on a raw print server: the forms of LPT1, the bytes of each statement in one
// send, and every way the server can fail, against a real listener on the loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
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

TEST_F(PrinterSocket, RefusedUnknownSilentAndMalformedAreUnavailable) {
    uint16_t closedPort;
    { closedPort = TcpListener().port(); }
    usePrinter("socket://127.0.0.1:" + std::to_string(closedPort));
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    EXPECT_NE(cause().find("refused"), std::string::npos) << cause();

    usePrinter("socket://no-such-printer.invalid");
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    EXPECT_EQ(cause().rfind("LPT1=socket://no-such-printer.invalid: ", 0), 0u) << cause();

    usePrinter("socket://printer:http");
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);

    // A server whose queue of connections is full answers no new one.
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&address), length);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the fillers' handshakes settle
    usePrinter("socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const auto start = Clock::now();
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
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

// "Took no byte" counts what the server's system acknowledges. A server that reads one byte
// every 100 ms behind a small receive buffer keeps its window shut until a good part of the
// buffer is free again: neither the acknowledgements nor the window it advertises show its
// reading, so it is a timeout while it still reads.
TEST_F(PrinterSocket, AServerReadingAByteAt100MsBehindAFullBufferIsATimeoutWhileItReads) {
    TcpListener server({.receiveBuffer = 1, .bytesPerRead = 1, .pauseMs = 100});
    usePrinter(server.address());
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    const auto start = Clock::now();
    EXPECT_EQ(statement(std::string(20000, 'x')), DeviceStatus::NotReady);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::size_t readMeanwhile = server.allBytes().size();
    EXPECT_GE(waited, testDeadlineMilliseconds - 20);
    EXPECT_NE(cause().find("took no byte for 300 ms"), std::string::npos) << cause();
    ASSERT_TRUE(server.waitForBytes(readMeanwhile + 2)) << "the server is still reading";
    Host::closePrinter();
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

// The unconfirmed close, the end on an ending signal, sends the statement in progress;
// letting the printer go, the end on a crash, sends nothing more.
TEST_F(PrinterSocket, TheUnconfirmedCloseSendsTheStatementInProgressAndLettingGoDoesNot) {
    for (const bool unconfirmed : {true, false}) {
        TcpListener server;
        usePrinter(server.address());
        ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
        ASSERT_EQ(statement("first\r\n"), DeviceStatus::Ok);
        for (char c : std::string("half a sta"))
            ASSERT_EQ(Host::writePrinterByte(static_cast<uint8_t>(c)), DeviceStatus::Ok);
        if (unconfirmed) PrinterPort::closeUnconfirmed();
        else PrinterPort::letGo();
        EXPECT_TRUE(server.waitForClientClose());
        EXPECT_EQ(server.allBytes(), unconfirmed ? "first\r\nhalf a sta" : "first\r\n");
    }
}

// A signal that comes while a statement is being sent is taken at the return of the send,
// before the program has noted what went out. Whatever the program does on that signal, no
// byte may go out twice. Children send numbered lines without pause until a signal ends
// them, a batch at a time on the same machine; each server must get every number once, in
// order. Every signal the program ends on is tried, from the program's own list.
class SendingChild {
public:
    explicit SendingChild(int signal) : signal_(signal) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0)
            throw std::runtime_error("no listener");
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        const std::string lpt1 = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        pid_ = ::fork();
        if (pid_ == 0) sendForEver(lpt1);
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~SendingChild() {
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    SendingChild(const SendingChild&) = delete;
    SendingChild& operator=(const SendingChild&) = delete;

    int connection() const { return connection_; }
    void signal() { ::kill(pid_, signal_); }
    // False once the child has closed its side, which this side then closes as a print
    // server does.
    bool read() {
        char buffer[65536];
        const ssize_t n = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return true;
        ::close(connection_);
        connection_ = -1;
        return false;
    }
    // Every number once, in order; the process ended by its signal.
    void check() {
        SCOPED_TRACE("signal " + std::to_string(signal_) + " (" + strsignal(signal_) + ")");
        int status = 0;
        ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
        EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == signal_))
            << "status " << status;
        EXPECT_GT(received_.size(), 10000u) << "the child was sending when the signal came";
        const std::size_t whole = received_.size() / 10 * 10;
        for (std::size_t at = 0; at < whole; at += 10) {
            char expected[24];
            std::snprintf(expected, sizeof expected, "%09zu\n", at / 10);
            if (received_.compare(at, 10, expected) != 0) {
                ADD_FAILURE() << "line " << at / 10 << " reads " << received_.substr(at, 10);
                return;
            }
        }
    }

private:
    [[noreturn]] static void sendForEver(const std::string& lpt1) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setenv("LPT1", lpt1.c_str(), 1);
        Signals::install();
        if (Host::openPrinter() != DeviceStatus::Ok) ::_exit(90);
        char line[24];
        for (long number = 0;;) {
            for (int i = 0; i < 400; ++i, ++number) {
                std::snprintf(line, sizeof line, "%09ld\n", number);
                for (const char* c = line; *c != '\0'; ++c)
                    if (Host::writePrinterByte(static_cast<uint8_t>(*c)) != DeviceStatus::Ok) ::_exit(91);
            }
            if (Host::endPrinterStatement() != DeviceStatus::Ok) ::_exit(92);
        }
    }

    int signal_;
    int listener_ = -1;
    int connection_ = -1;
    pid_t pid_ = -1;
    std::string received_;
};

std::vector<int> signalsThatEndTheProgram() {
    // Asked of a child, since install() changes the handling of every signal it lists.
    std::vector<int> signals;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return signals;
    if (::fork() == 0) {
        Signals::install();
        for (const int s : Signals::signalsThatEnd())
            if (::write(pipeEnds[1], &s, sizeof s) != sizeof s) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    for (int s = 0; ::read(pipeEnds[0], &s, sizeof s) == sizeof s;) signals.push_back(s);
    ::close(pipeEnds[0]);
    ::wait(nullptr);
    return signals;
}

TEST(PrinterSocketSignals, NoSignalThatEndsTheProgramSendsAByteTwice) {
    const std::vector<int> signals = signalsThatEndTheProgram();
    ASSERT_FALSE(signals.empty());
    for (const int crash : {SIGQUIT, SIGABRT, SIGTRAP, SIGSYS, SIGTERM, SIGHUP})
        ASSERT_NE(std::find(signals.begin(), signals.end(), crash), signals.end()) << strsignal(crash);
    constexpr std::size_t batch = 8;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t first = 0; first < signals.size(); first += batch) {
            std::vector<std::unique_ptr<SendingChild>> children;
            for (std::size_t i = first; i < signals.size() && i < first + batch; ++i)
                children.push_back(std::make_unique<SendingChild>(signals[i]));
            const auto signalAt = Clock::now() + std::chrono::milliseconds(20 + 7 * round);
            std::vector<bool> signalled(children.size(), false);
            for (std::size_t left = children.size(); left > 0;) {
                std::vector<pollfd> entries;
                for (std::size_t i = 0; i < children.size(); ++i) {
                    // Staggered, so that the signals come at different points of the sends.
                    if (!signalled[i] && Clock::now() >= signalAt + std::chrono::milliseconds(3 * i)) {
                        children[i]->signal();
                        signalled[i] = true;
                    }
                    entries.push_back({children[i]->connection(), POLLIN, 0});
                }
                if (::poll(entries.data(), entries.size(), 2) < 0 && errno != EINTR) break;
                for (std::size_t i = 0; i < children.size(); ++i)
                    if (entries[i].fd >= 0 && entries[i].revents != 0 && !children[i]->read()) --left;
            }
            for (const auto& child : children) child->check();
        }
    }
}

// The end on an ending signal waits for the program, which looks for it while it waits for
// a server that takes nothing: it ends within the short wait of an unconfirmed close, long
// before the deadline.
TEST(PrinterSocketSignals, AnEndingSignalEndsAWaitForAServerThatTakesNothing) {
    TcpListener server(TcpListener::Behaviour::StopReading, 100, false, 4096);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LPT1", server.address().c_str(), 1);
        ::setenv("KORVANEX_PRINTER_TIMEOUT_MS", "20000", 1);
        Signals::install();
        if (Host::openPrinter() != DeviceStatus::Ok) ::_exit(90);
        for (;;) {
            for (int i = 0; i < 1000; ++i) Host::writePrinterByte('x');
            if (Host::endPrinterStatement() != DeviceStatus::Ok) ::_exit(91);
        }
    }
    ASSERT_TRUE(server.waitUntil([](const auto& cs) { return !cs.empty() && cs[0].serverEnded; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the child's send waits
    const auto start = Clock::now();
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
    EXPECT_LT(took, 4000) << "the unconfirmed close waits 2000 ms at the most";
}

// No handler sends a byte. A child has sent one statement and holds half of the next
// when a signal comes: on an ending signal the handler sends nothing, and the program sends
// the rest once, at its next send, and ends with 128 plus the signal; on a crash signal
// nothing more goes out. Every signal the program ends on, from its own list.
TEST(PrinterSocketSignals, NoHandlerSendsAByte) {
    for (const int signal : signalsThatEndTheProgram()) {
        SCOPED_TRACE("signal " + std::to_string(signal) + " (" + strsignal(signal) + ")");
        TcpListener server;
        int raised[2], goOn[2];
        ASSERT_EQ(::pipe(raised), 0);
        ASSERT_EQ(::pipe(goOn), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setenv("LPT1", server.address().c_str(), 1);
            Signals::install();
            if (Host::openPrinter() != DeviceStatus::Ok) ::_exit(90);
            for (const char c : std::string("first\r\nhalf a sta")) {
                Host::writePrinterByte(static_cast<uint8_t>(c));
                if (c == '\n' && Host::endPrinterStatement() != DeviceStatus::Ok) ::_exit(91);
            }
            ::raise(signal);
            char go = 0;
            if (::write(raised[1], "r", 1) != 1 || ::read(goOn[0], &go, 1) != 1) ::_exit(92);
            Host::endPrinterStatement();
            ::_exit(93);
        }
        ::close(raised[1]);
        ::close(goOn[0]);
        char r = 0;
        const bool handlerReturned = ::read(raised[0], &r, 1) == 1;
        if (handlerReturned) {
            ASSERT_TRUE(server.waitForBytes(7));
            // What a handler had sent would be here by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(server.allBytes(), "first\r\n") << "the handler sent bytes";
            ASSERT_EQ(::write(goOn[1], "g", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(raised[0]);
        ::close(goOn[1]);
        EXPECT_TRUE(server.waitForClientClose());
        if (handlerReturned) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << "status " << status;
            EXPECT_EQ(server.allBytes(), "first\r\nhalf a sta");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
            EXPECT_EQ(server.allBytes(), "first\r\n");
        }
    }
}

}  // namespace
