// The network printers, measured:
//  1. a 200-line test print (its 202 print statements, through PrinterChannel::print and the
//     Linux host) to a capture file and to a print server on the loopback: bytes per second,
//     and for the server the packets, counted as the data segments the server's socket
//     received (TCP_INFO tcpi_data_segs_in) and as the reads that returned data;
//  2. the real korvanex in a pseudo-terminal: from RETURN on a "Y" in the walk to its bytes
//     arriving at a listening server, p50 and p99;
//  3. through a private cupsd with a raw queue whose device is such a server: from RETURN on a
//     "Y" to the job completed (the next question appears only then), p50; and a 200-line
//     test print as one job, from RETURN on its line count to the job completed.
#include <linux/tcp.h>  // tcp_info with the data segment counts
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expected_printout.h"
#include "host.h"
#include "printer_channel.h"
#include "private_cupsd.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
using ExpectedPrintout::firstSentence;
using ExpectedPrintout::secondSentence;

constexpr int testPrintRounds = 20;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// The statements of the test print of 200 lines, as the set-up program makes them.
void testPrintStatements() {
    const Text lineFeed = charText(10);
    for (int i = 0; i < 100; ++i) PrinterChannel::print({PrintItem::ofText(firstSentence)}, true);
    PrinterChannel::print({PrintItem::ofText(lineFeed)}, false);
    for (int i = 0; i < 100; ++i) PrinterChannel::print({PrintItem::ofText(secondSentence)}, true);
    PrinterChannel::print({PrintItem::ofText(lineFeed)}, true);
}

// One connection: everything it brings, its reads, its data segments, the last byte's time.
struct Received {
    std::size_t bytes = 0;
    int reads = 0;
    unsigned dataSegments = 0;
    Clock::time_point last;
};

Received serveOne(int listening) {
    Received r;
    const int c = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) {
        r.bytes += static_cast<std::size_t>(n);
        ++r.reads;
        r.last = Clock::now();
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) r.dataSegments = info.tcpi_data_segs_in;
    ::close(c);
    return r;
}

void testPrintFigures() {
    const std::size_t expectedBytes = ExpectedPrintout::testPrintBytes(100).size();

    char directory[] = "/tmp/network-bench-XXXXXX";
    if (::mkdtemp(directory) == nullptr) std::abort();
    const std::string capture = std::string(directory) + "/page.prn";
    std::vector<double> fileMs;
    for (int round = 0; round < testPrintRounds; ++round) {
        std::fclose(std::fopen(capture.c_str(), "w"));
        ::setenv("LPT1", capture.c_str(), 1);
        PrinterChannel::prepare();
        const Clock::time_point start = Clock::now();
        testPrintStatements();
        fileMs.push_back(milliseconds(Clock::now() - start));
        PrinterChannel::close();
    }
    ::unlink(capture.c_str());
    ::rmdir(directory);

    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listening, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listening, 4);
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    ::setenv("LPT1", ("socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
    std::vector<double> socketMs;
    Received last;
    for (int round = 0; round < testPrintRounds; ++round) {
        Received r;
        std::thread server([&] { r = serveOne(listening); });
        PrinterChannel::prepare();
        const Clock::time_point start = Clock::now();
        testPrintStatements();
        const Clock::time_point handedOver = Clock::now();
        PrinterChannel::close();
        server.join();
        if (r.bytes != expectedBytes) std::fprintf(stderr, "socket: %zu bytes, not %zu\n", r.bytes, expectedBytes);
        socketMs.push_back(milliseconds(std::max(r.last, handedOver) - start));
        last = r;
    }
    ::close(listening);

    const double file = percentile(fileMs, 0.5), socket = percentile(socketMs, 0.5);
    std::printf("test print of 200 lines, %zu bytes in 202 statements (median of %d rounds):\n", expectedBytes,
                testPrintRounds);
    std::printf("  file:   %8.3f ms  %10.0f bytes/s\n", file, static_cast<double>(expectedBytes) / file * 1000);
    std::printf("  socket: %8.3f ms  %10.0f bytes/s (first statement to last byte at the server)\n", socket,
                static_cast<double>(expectedBytes) / socket * 1000);
    std::printf("  socket packets: %u data segments received (TCP_INFO), %d reads with data\n", last.dataSegments,
                last.reads);
}

// Waits until the program shows its next question (or the action prompt) after `shown`.
void waitForNextQuestion(PtySession& s, std::size_t shown) {
    s.waitUntil(
        [&] {
            return s.output().find("? ", shown) != std::string::npos ||
                   s.output().find("QUIT?", shown) != std::string::npos;
        },
        20000);
}

void socketLatencyFigures() {
    TcpListener server;
    PtySession s(KORVANEX_BINARY, printerAt(server.address()));
    std::vector<double> samples;
    s.waitForText("PRESS <RETURN>? ", 10000);
    std::size_t shown = s.output().size();
    s.send("\r");
    for (int walk = 0; walk < 6; ++walk) {
        for (int entry = 1; entry <= 18; ++entry) {
            waitForNextQuestion(s, shown);
            const std::size_t before = server.allBytes().size();
            shown = s.output().size();
            const Clock::time_point start = Clock::now();
            s.send("Y\r");
            if (!server.waitForBytes(before + 1, 5000)) {
                std::fprintf(stderr, "no bytes at walk %d entry %d\n", walk, entry);
                return;
            }
            samples.push_back(milliseconds(server.lastReadAt() - start));
        }
        s.waitForText("Q QUIT?", 10000);
        shown = s.output().size();
        s.send("R\r");
    }
    std::printf("socket: RETURN on a \"Y\" to its bytes at the server, %zu answers: p50 %.3f ms, p99 %.3f ms\n",
                samples.size(), percentile(samples, 0.5), percentile(samples, 0.99));
}

void cupsFigures() {
    if (!PrivateCupsd::installed() || !KORVANEX_HAVE_CUPS) {
        std::printf("cups: not measured (%s)\n", KORVANEX_HAVE_CUPS ? "no cupsd" : "this build has no CUPS");
        return;
    }
    ::unsetenv("CUPS_SERVER");
    TcpListener printer;
    PrivateCupsd cups({{"dotmatrix", printer.address(), ""}});
    PtyOptions options = printerAt("cups:dotmatrix");
    for (auto& e : cups.asThisMachine()) options.environment.push_back(e);
    PtySession s(KORVANEX_BINARY, options);

    std::vector<double> samples;
    s.waitForText("PRESS <RETURN>? ", 10000);
    std::size_t shown = s.output().size();
    s.send("\r");
    for (int walk = 0; walk < 2; ++walk) {
        for (int entry = 1; entry <= 18; ++entry) {
            waitForNextQuestion(s, shown);
            const std::size_t jobs = printer.connections().size();
            shown = s.output().size();
            const Clock::time_point start = Clock::now();
            s.send("Y\r");
            // The next question's "? " is written only once the job has completed.
            waitForNextQuestion(s, shown);
            samples.push_back(milliseconds(Clock::now() - start));
            if (printer.connections().size() != jobs + 1) std::fprintf(stderr, "cups: job missing\n");
        }
        s.waitForText("Q QUIT?", 10000);
        shown = s.output().size();
        if (walk == 0) s.send("R\r");
    }
    std::printf("cups: RETURN on a \"Y\" to the job completed, %zu answers: p50 %.1f ms, p99 %.1f ms\n", samples.size(),
                percentile(samples, 0.5), percentile(samples, 0.99));

    std::vector<double> prints;
    s.send("T\r");
    s.waitForText("--ELSE JUST PRESS <RETURN>? ", 5000);
    for (int round = 0; round < 5; ++round) {
        const std::size_t printed = s.output().size();
        const std::size_t jobs = printer.connections().size();
        const Clock::time_point start = Clock::now();
        s.send(round == 0 ? "200\r" : "Y\r");
        s.waitUntil(
            [&] {
                return s.output().find("? ", printed) != std::string::npos &&
                       s.screenText().find("RE-RUN TEST (Y/N)? ") != std::string::npos;
            },
            30000);
        prints.push_back(milliseconds(Clock::now() - start));
        if (printer.connections().size() != jobs + 1) std::fprintf(stderr, "cups: test print job missing\n");
    }
    s.send("N\rQ\r");
    s.waitForExit();
    std::printf("cups: 200-line test print as one job, RETURN to job completed (%zu bytes): median %.1f ms of %zu\n",
                printer.connections().back().bytes.size(), percentile(prints, 0.5), prints.size());
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    testPrintFigures();
    ::unsetenv("LPT1");
    socketLatencyFigures();
    cupsFigures();
    return 0;
}
