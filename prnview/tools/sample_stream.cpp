// Writes a sample printer stream to standard output: a command walk answered "Y" at every
// entry, then a test print. The argument is the answer to the test print's count prompt.
#include <cstdio>
#include <cstdlib>

#include "printer_streams.h"

int main(int argc, char** argv) {
    const double answer = argc > 1 ? std::atof(argv[1]) : 10;
    PrinterStreams::Channel channel;
    int reverseFeed = 24;
    PrinterStreams::walkAllYes(channel, reverseFeed);
    PrinterStreams::testPrint(channel, answer);
    const size_t written = std::fwrite(channel.bytes.data(), 1, channel.bytes.size(), stdout);
    return written == channel.bytes.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
