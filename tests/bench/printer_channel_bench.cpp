// Cost of the printer channel over the bare system calls: a 13,000-byte stream of print
// statements (a control sequence and a 60-byte line, 200 times) sent through
// PrinterChannel::print to /dev/null, against a loop of one-byte write(2) calls on the
// same bytes. Prints the best time of each over several rounds and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int linesPerStream = 200;
constexpr int rounds = 30;

struct Stream {
    std::vector<Text> controlBytes;  // one-character texts, as the set-up program sends them
    std::string line;
    std::string wireBytes;  // what the channel puts on the wire for the stream
};

Stream makeStream() {
    Stream s;
    s.controlBytes = {charText(27), charText(45), charText(49)};  // two of them printable
    for (int i = 0; i < 60; ++i) s.line.push_back(static_cast<char>('A' + i % 26));
    for (int i = 0; i < linesPerStream; ++i) s.wireBytes += std::string{27, 45, 49} + s.line + "\r\n";
    return s;
}

void sendThroughChannel(const Stream& s) {
    for (int i = 0; i < linesPerStream; ++i) {
        PrinterChannel::print({PrintItem::ofText(s.controlBytes[0]), PrintItem::ofText(s.controlBytes[1]),
                               PrintItem::ofText(s.controlBytes[2])},
                              false);
        PrinterChannel::print({PrintItem::ofText(s.line)}, true);
    }
}

void sendByWriteLoop(int fd, const std::string& bytes) {
    for (char c : bytes)
        if (write(fd, &c, 1) != 1) std::abort();
}

template <typename Body>
double bestMicroseconds(Body body) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    setenv("LPT1", "/dev/null", 1);
    PrinterChannel::prepare();
    const Stream stream = makeStream();

    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;

    const double channel = bestMicroseconds([&] { sendThroughChannel(stream); });
    const double plain = bestMicroseconds([&] { sendByWriteLoop(fd, stream.wireBytes); });
    PrinterChannel::close();
    close(fd);

    std::printf("stream: %zu bytes in %d statements\n", stream.wireBytes.size(), 2 * linesPerStream);
    std::printf("PrinterChannel::print to /dev/null: %9.1f us\n", channel);
    std::printf("one-byte write(2) loop:             %9.1f us\n", plain);
    std::printf("ratio channel / plain:              %9.3f\n", channel / plain);
    return 0;
}
