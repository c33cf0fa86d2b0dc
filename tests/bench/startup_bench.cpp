// Start-up cost of the programs: CPU time and peak memory of a run that starts, finds its
// input ended and stops (the title screen, then Input past end), with the printer a
// capture file. Each binary named on the command line (default: this build's korvanex) is
// run in turn, round after round, so that machine noise falls on all of them alike; the
// median of each is printed. Compare a build with and without CUPS:
//     startup_bench build/korvanex build-minimal/korvanex
// With --printer LPT1 (once or more) the runs also answer the first entry, so that a byte
// goes to the printer, and each binary runs with the capture file and with each printer
// named, side by side: a CUPS queue in use against none:
//     startup_bench --printer cups:dotmatrix build/korvanex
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

Run runOnce(const std::string& binary, const std::string& printer, const std::string& keys) {
    const pid_t child = fork();
    if (child == 0) {
        const int none = open("/dev/null", O_RDWR);
        dup2(keys.empty() ? none : open(keys.c_str(), O_RDONLY), 0);
        dup2(none, 1);
        dup2(none, 2);
        setenv("LPT1", printer.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 62) {
        std::fprintf(stderr, "%s with LPT1=%s ended with status %d, not 62\n", binary.c_str(), printer.c_str(), status);
        std::exit(1);
    }
    const long microseconds =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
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
    std::vector<std::string> binaries;
    std::vector<std::string> printers;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--printer" && i + 1 < argc) printers.push_back(argv[++i]);
        else binaries.push_back(argv[i]);
    }
    if (binaries.empty()) binaries.push_back(KORVANEX_BINARY);
    char capture[] = "/tmp/kvx-startup-XXXXXX";
    const int fd = mkstemp(capture);
    if (fd < 0) return 1;
    close(fd);
    // RETURN at the title and Y at the first entry, then the end of input.
    char keys[] = "/tmp/kvx-startup-keys-XXXXXX";
    if (!printers.empty()) {
        const int k = mkstemp(keys);
        if (k < 0 || write(k, "\nY\n", 3) != 3) return 1;
        close(k);
    }
    printers.insert(printers.begin(), capture);
    const std::string keyFile = printers.size() > 1 ? keys : "";

    constexpr int rounds = 60;
    std::vector<std::vector<Run>> runs(binaries.size() * printers.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < binaries.size(); ++i)
            for (std::size_t p = 0; p < printers.size(); ++p)
                runs[i * printers.size() + p].push_back(runOnce(binaries[i], printers[p], keyFile));
    unlink(capture);
    if (!keyFile.empty()) unlink(keys);
    std::printf("%-40s %-24s %10s %10s\n", "binary", "printer", "CPU ms", "peak KiB");
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        for (std::size_t p = 0; p < printers.size(); ++p) {
            std::vector<double> cpu;
            std::vector<long> peak;
            for (const Run& r : runs[i * printers.size() + p]) {
                cpu.push_back(r.cpuMilliseconds);
                peak.push_back(r.peakKilobytes);
            }
            std::printf("%-40s %-24s %10.2f %10ld\n", binaries[i].c_str(),
                        p == 0 ? "capture file" : printers[p].c_str(), median(cpu), median(peak));
        }
    }
}
