// Cost of one printed line with standard input redirected: baldrixo is fed, from a file, N
// rounds of an Enter at the tab question and a line of text, then an Enter and QUIT; its
// screen goes to /dev/null and its printer to a capture file. The CPU time of a run with
// 1,000 lines less that of a run with none, over 1,000, is the cost of a line.
//
// Beside it, the floor: the printer gets one write(2) per byte, so a loop that writes the
// captured bytes of the 1,000 lines one at a time to a file opened as the printer is, over
// 1,000. Each binary named (default: this build's baldrixo) is run in turn, round after
// round, so that machine noise falls on all alike; the best round of each is printed.
// Usage: redirected_typing_bench [baldrixo binary...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int lineCount = 1000;
constexpr int rounds = 15;

// No comma or colon: a line with one is answered "Redo from start" and never printed.
std::string typedLine(int i) { return "The quick brown fox jumps over the lazy dog on line " + std::to_string(i); }

std::string writeInput(const std::string& directory, int lines) {
    const std::string path = directory + "/keys-" + std::to_string(lines) + ".txt";
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) out << "\n" << typedLine(i) << "\n";  // the tab stays at 0
    out << "\nQUIT\n";
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the printer must have taken: each line after one blank, ended by CR LF.
std::string expectedPrintout(int lines) {
    std::string bytes;
    for (int i = 0; i < lines; ++i) bytes += " " + typedLine(i) + "\r\n";
    return bytes;
}

long microsecondsOf(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

// CPU time of one run in microseconds; -1 when the run failed.
long runOnce(const std::string& binary, const std::string& input, const std::string& printer) {
    std::ofstream(printer, std::ios::trunc);  // the printer: an existing regular file
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("LPT1", printer.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return microsecondsOf(usage);
}

long processMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

// CPU time of writing the bytes one write(2) each to the printer file, opened as the program
// opens it.
long oneByteWrites(const std::string& bytes, const std::string& printer) {
    std::ofstream(printer, std::ios::trunc);
    const int fd = open(printer.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_APPEND);
    if (fd < 0) return -1;
    const long start = processMicroseconds();
    for (char c : bytes)
        if (write(fd, &c, 1) != 1) {
            close(fd);
            return -1;
        }
    const long spent = processMicroseconds() - start;
    close(fd);
    return spent;
}

struct Best {
    long none = -1, many = -1;
    void take(long& best, long value) { best = best < 0 ? value : std::min(best, value); }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries.emplace_back(BALDRIXO_BINARY);
    char pattern[] = "/tmp/typing-bench-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string none = writeInput(directory, 0), many = writeInput(directory, lineCount);
    const std::string printer = directory + "/page.prn";
    const std::string expected = expectedPrintout(lineCount);

    std::vector<Best> best(binaries.size());
    long bestLoop = -1;
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        for (std::size_t b = 0; b < binaries.size(); ++b) {
            const long a = runOnce(binaries[b], none, printer);
            const bool noneClean = readFile(printer).empty();
            const long m = runOnce(binaries[b], many, printer);
            if (a < 0 || m < 0) {
                std::fprintf(stderr, "redirected_typing_bench: %s did not run to its normal end\n",
                             binaries[b].c_str());
                status = 1;
                break;
            }
            if (!noneClean || readFile(printer) != expected) {
                std::fprintf(stderr, "redirected_typing_bench: %s did not print the typed lines\n",
                             binaries[b].c_str());
                status = 1;
                break;
            }
            best[b].take(best[b].none, a);
            best[b].take(best[b].many, m);
        }
        const long loop = oneByteWrites(expected, printer);
        if (loop < 0) {
            std::perror("redirected_typing_bench: one-byte writes");
            status = 1;
        }
        bestLoop = bestLoop < 0 ? loop : std::min(bestLoop, loop);
    }
    std::remove(none.c_str());
    std::remove(many.c_str());
    std::remove(printer.c_str());
    rmdir(directory.c_str());
    if (status != 0) return status;

    const double loopPerLine = static_cast<double>(bestLoop) / lineCount;
    std::printf("one write(2) per printer byte, %zu bytes a line: %.2f us per line\n", expected.size() / lineCount,
                loopPerLine);
    for (std::size_t b = 0; b < binaries.size(); ++b) {
        const double perLine = static_cast<double>(best[b].many - best[b].none) / lineCount;
        std::printf(
            "%s, redirected typing, %d lines: %.2f us per line, %.2f times the loop (run %.1f ms, start and end %.1f "
            "ms)\n",
            binaries[b].c_str(), lineCount, perLine, perLine / loopPerLine, static_cast<double>(best[b].many) / 1000.0,
            static_cast<double>(best[b].none) / 1000.0);
    }
    return 0;
}
