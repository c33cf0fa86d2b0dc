// Cost of one typed line with standard input redirected: baldrixo is fed a tab column, N
// lines of text and QUIT from a file, its screen to /dev/null and its printer to a capture
// file. The CPU time of a run with 1,000 lines less that of a run with none, over 1,000, is
// the cost of a line; the best of several rounds is printed.
// Usage: redirected_typing_bench [baldrixo binary]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int lineCount = 1000;
constexpr int rounds = 7;

std::string writeInput(const std::string& directory, int lines) {
    const std::string path = directory + "/keys-" + std::to_string(lines) + ".txt";
    std::ofstream out(path, std::ios::binary);
    out << "\n";  // tab column 0
    for (int i = 0; i < lines; ++i) out << "The quick brown fox jumps over the lazy dog, line " << i << "\n";
    out << "QUIT\n";
    return path;
}

// CPU time of one run in microseconds; -1 when the run failed.
long runOnce(const char* binary, const std::string& input, const std::string& printer) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("LPT1", printer.c_str(), 1);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
    const char* binary = argc > 1 ? argv[1] : BALDRIXO_BINARY;
    char pattern[] = "/tmp/typing-bench-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string none = writeInput(directory, 0), many = writeInput(directory, lineCount);
    const std::string printer = directory + "/page.prn";
    long bestNone = -1, bestMany = -1;
    for (int round = 0; round < rounds; ++round) {
        std::ofstream(printer, std::ios::trunc);  // the printer: an existing regular file
        const long a = runOnce(binary, none, printer);
        const long b = runOnce(binary, many, printer);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "redirected_typing_bench: %s did not run to its normal end\n", binary);
            return 1;
        }
        bestNone = bestNone < 0 ? a : std::min(bestNone, a);
        bestMany = bestMany < 0 ? b : std::min(bestMany, b);
    }
    std::remove(none.c_str());
    std::remove(many.c_str());
    std::remove(printer.c_str());
    rmdir(directory.c_str());
    std::printf("redirected typing, %d lines: %.1f us per line (run %.1f ms, start and end %.1f ms)\n", lineCount,
                static_cast<double>(bestMany - bestNone) / lineCount, static_cast<double>(bestMany) / 1000.0,
                static_cast<double>(bestNone) / 1000.0);
    return 0;
}
