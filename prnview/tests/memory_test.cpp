// Memory does not grow with what is printed on one sheet: overstruck lines, zero line
// spacing, backspaces, and many different glyphs on one sheet, measured as the peak resident
// size of a real prnview run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "interpreter.h"
#include "scratch.h"

namespace {

// The address checker's own records (its shadow of the memory, the red zones around each
// block) add to what the program holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr long peakLimitKb = 80 * 1024;
#else
constexpr long peakLimitKb = 64 * 1024;
#endif

// The high-water mark of a running process's own memory, in kilobytes; 0 once it is gone.
long residentPeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The peak resident size of prnview rendering the file, in kilobytes; -1 when it failed. It is
// read from the program's own memory while it runs: the peak the system reports at the end
// also counts the copy of this (much larger) test process that the child was before its exec.
long peakKbOfRendering(const std::string& input, const std::string& output, const std::string& look = "") {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Under the address checker, freed memory waits in its quarantine and would count as
        // resident; without the quarantine the peak is the program's own.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (look.empty()) execl(PRNVIEW_BINARY, "prnview", "-o", output.c_str(), input.c_str(), nullptr);
        execl(PRNVIEW_BINARY, "prnview", look.c_str(), "-o", output.c_str(), input.c_str(), nullptr);
        _exit(127);
    }
    // Until the exec, the child is this process's copy: its peak counts from the program's name.
    long peak = 0;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0) return -1;
        std::ifstream name("/proc/" + std::to_string(child) + "/comm");
        std::string comm;
        if (std::getline(name, comm) && comm == "prnview") peak = std::max(peak, residentPeakKb(child));
        usleep(1000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return peak;
}

std::string repeated(const std::string& piece, size_t size) {
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size) text += piece;
    return text;
}

const std::string line = "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVW";

// Many different glyphs on one sheet: lines 1/216 inch apart, then back up the sheet with
// the next character. More than a sheet keeps, so some are drawn ahead.
std::string crowdedSheet() {
    std::string text =
        "\x1b"
        "3\x01";
    for (char c = 'A'; c <= 'Z'; ++c) {
        for (int i = 0; i < 600; ++i) text += std::string(80, c) + "\r\n";
        for (int i = 0; i < 3; ++i) text += "\x1bj\xff";
    }
    return text;
}

TEST(Memory, StaysSmallHoweverMuchLandsOnOneSheet) {
    struct Case {
        const char* name;
        std::string stream;
        const char* output;
        const char* look;
    };
    const Case cases[] = {
        {"overstruck", repeated(line + "\r", 4'000'000), "out.pdf", "--font"},
        {"zero spacing",
         "\x1b"
         "3" +
             std::string(1, '\0') + repeated(line + "\n", 4'000'000),
         "out.pdf", "--font"},
        {"backspaces", repeated("A\b", 4'000'000), "out.png", "--font"},
        {"overstruck dots", repeated(line + "\r", 1'000'000), "out.svg", "--dots"},
        {"different glyphs", crowdedSheet(), "out.pdf", "--font"},
        {"different glyphs in dots", crowdedSheet(), "out.pdf", "--dots"},
    };
    const Scratch::Directory dir;
    for (const Case& c : cases) {
        Scratch::writeFile(dir.file("stream.prn"), {c.stream.begin(), c.stream.end()});
        const long peak = peakKbOfRendering(dir.file("stream.prn"), dir.file(c.output), c.look);
        EXPECT_GT(peak, 0) << c.name;
        EXPECT_LT(peak, peakLimitKb) << c.name;
    }
}

TEST(Memory, TheLineBufferPrintsWhenFull) {
    Interpreter::Printer printer;
    Interpreter::start(printer, 11 * Interpreter::unitsPerInch);
    const std::string overstrike = repeated("AB\b\b", 16 * Interpreter::lineBufferSize);
    Interpreter::feed(printer, reinterpret_cast<const uint8_t*>(overstrike.data()), overstrike.size());
    EXPECT_LT(printer.line.size(), Interpreter::lineBufferSize);
    EXPECT_GE(printer.events.size(), 6 * Interpreter::lineBufferSize);
    // CAN discards only what came after the buffer was printed.
    const size_t printed = printer.events.size();
    const uint8_t cancel = 24;
    Interpreter::feed(printer, &cancel, 1);
    Interpreter::finish(printer);
    EXPECT_EQ(printer.events.size(), printed);
}

}  // namespace
