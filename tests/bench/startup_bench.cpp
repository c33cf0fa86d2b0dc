// Start-up cost of the programs: CPU time and peak memory of a run that starts, finds its
// input ended and stops (the title screen, then Input past end), with the printer a
// capture file. Each binary named on the command line (default: this build's korvanex) is
// run in turn, round after round, so that machine noise falls on all of them alike; the
// median of each is printed. Compare a build with and without CUPS:
//     startup_bench build/korvanex build-minimal/korvanex
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    double cpuMilliseconds;
    long peakKilobytes;
};

Run runOnce(const std::string& binary, const std::string& capture) {
    const pid_t child = fork();
    if (child == 0) {
        const int none = open("/dev/null", O_RDWR);
        dup2(none, 0);
        dup2(none, 1);
        dup2(none, 2);
        setenv("LPT1", capture.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 62) {
        std::fprintf(stderr, "%s ended with status %d, not 62\n", binary.c_str(), status);
        std::exit(1);
    }
    const long microseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                              usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    const double cpu = static_cast<double>(microseconds) / 1000.0;
    return {cpu, usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries.push_back(KORVANEX_BINARY);
    char capture[] = "/tmp/kvx-startup-XXXXXX";
    const int fd = mkstemp(capture);
    if (fd < 0) return 1;
    close(fd);
    constexpr int rounds = 60;
    std::vector<std::vector<Run>> runs(binaries.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < binaries.size(); ++i) runs[i].push_back(runOnce(binaries[i], capture));
    unlink(capture);
    std::printf("%-48s %12s %12s\n", "binary", "CPU ms", "peak KiB");
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        std::vector<double> cpu;
        std::vector<long> peak;
        for (const Run& r : runs[i]) {
            cpu.push_back(r.cpuMilliseconds);
            peak.push_back(r.peakKilobytes);
        }
        std::printf("%-48s %12.2f %12ld\n", binaries[i].c_str(), median(cpu), median(peak));
    }
}
