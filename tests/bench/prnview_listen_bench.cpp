// prnview --listen measured as a printer left running, against the prnview binary given, so
// that two builds can be compared:
//   jobs [N]      N one-page jobs (default 300), each under its own number, one after
//                 another: the time from a job's connection to its "wrote" line at the
//                 first, the 100th and the last job, pages a second over the run, and
//                 prnview's resident size at those jobs;
//   idle          a client that connects and sends nothing, then another job: how long that
//                 job waits (the idle client leaves after 90 s at the latest);
//   backlog [N]   N clients (default 200) that connect at once, each with a one-line job:
//                 how many of them see their connection refused or reset;
//   stop [MB]     a job of MB megabytes (default 40) of text, SIGTERM as its last byte has
//                 gone out: the time until prnview has ended;
//   web [PAGES]   a job of PAGES pages (default 3000) side by side without the web page, with
//                 it and none watching, with ten pages watching its event stream and with ten
//                 that stall (ask for the stream, never read): the time from the job's first
//                 byte to its "wrote" line, the median of five rounds, and what the page costs
//                 the print; then, with ten watching, the time from a line sent to the event
//                 that shows it.
// Usage: prnview_listen_bench PRNVIEW [jobs [N] | idle | backlog [N] | stop [MB] | web [PAGES]]...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "printer_streams.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

// A prnview --listen on a free loopback port, writing into a fresh folder.
class Printer {
public:
    Printer(const std::string& binary, const std::vector<std::string>& options = {}) {
        char folder[] = "/tmp/prnview-bench-XXXXXX";
        folder_ = mkdtemp(folder);
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0) std::exit(1);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(errors[1], 2);
            const std::string output = folder_ + "/out.pdf";
            std::vector<const char*> argv{binary.c_str(), "--listen", "127.0.0.1:0", "-o", output.c_str()};
            for (const std::string& o : options) argv.push_back(o.c_str());
            argv.push_back(nullptr);
            execv(binary.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(errors[1]);
        errors_ = errors[0];
        const std::string line = lineWith("listening on", 10);
        const auto at = line.rfind("port ");
        port_ = at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 5);
        if (port_ <= 0) {
            std::fprintf(stderr, "prnview_listen_bench: %s did not start listening\n", binary.c_str());
            std::exit(1);
        }
    }
    ~Printer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(errors_);
        std::filesystem::remove_all(folder_);
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string output() const { return folder_ + "/out.pdf"; }

    // The next line of standard error that holds the text; "" after the seconds or at the end.
    std::string lineWith(const std::string& text, double seconds) {
        const Clock::time_point started = Clock::now();
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.find(text) != std::string::npos) return line;
                continue;
            }
            const int left = static_cast<int>((seconds - secondsSince(started)) * 1000);
            pollfd d{errors_, POLLIN, 0};
            if (left <= 0 || poll(&d, 1, left) <= 0) return "";
            char buffer[4096];
            const ssize_t got = read(errors_, buffer, sizeof buffer);
            if (got <= 0) return "";
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }

    // SIGTERM; the seconds until it has ended.
    double stop() {
        const Clock::time_point started = Clock::now();
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return secondsSince(started);
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int errors_ = -1;
    int port_ = -1;
    std::string pending_;
};

int connectTo(int port, bool blocking = true) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    return s;
}

bool sendAll(int s, const void* bytes, size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t sent = send(s, at, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// A job ends as a print spooler ends it: its side closed, then the server's end awaited.
void endJob(int s) {
    shutdown(s, SHUT_WR);
    char sink[256];
    while (recv(s, sink, sizeof sink, 0) > 0) {
    }
    close(s);
}

// One sheet of test print under the job's number: 66 lines, the last ending with a form feed.
std::vector<uint8_t> onePage(int job) {
    PrinterStreams::Channel channel;
    PrinterStreams::printText(channel, "JOB " + std::to_string(job));
    PrinterStreams::lineEnd(channel);
    for (int line = 1; line < 65; ++line) {
        PrinterStreams::printText(channel, line % 2 ? PrinterStreams::secondSentence : PrinterStreams::firstSentence);
        PrinterStreams::lineEnd(channel);
    }
    channel.bytes.push_back('\f');
    return channel.bytes;
}

// The resident size of the process in kB ("VmRSS" of /proc/PID/status); -1 when unreadable.
long residentKilobytes(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kilobytes = std::atol(line + 6);
    }
    std::fclose(status);
    return kilobytes;
}

void measureJobs(const std::string& binary, int count) {
    Printer printer(binary);
    std::vector<double> seconds;
    std::vector<long> resident;
    const Clock::time_point started = Clock::now();
    for (int job = 1; job <= count; ++job) {
        const std::vector<uint8_t> page = onePage(job);
        const Clock::time_point sent = Clock::now();
        const int s = connectTo(printer.port());
        if (s < 0 || !sendAll(s, page.data(), page.size())) {
            std::fprintf(stderr, "prnview_listen_bench: job %d could not be sent\n", job);
            std::exit(1);
        }
        endJob(s);
        if (printer.lineWith("wrote", 60).empty()) {
            std::fprintf(stderr, "prnview_listen_bench: job %d was not written\n", job);
            std::exit(1);
        }
        seconds.push_back(secondsSince(sent));
        resident.push_back(residentKilobytes(printer.pid()));
    }
    const double total = secondsSince(started);
    const size_t hundredth = static_cast<size_t>(std::min(99, count - 1));
    std::printf("jobs: %d one-page jobs of %zu bytes: job 1 %.1f ms, job 100 %.1f ms, job %d %.1f ms; %.1f s in all, "
                "%.0f pages/s; resident %ld, %ld, %ld kB; the PDF %.1f MB\n",
                count, onePage(count).size(), seconds[0] * 1000, seconds[hundredth] * 1000, count, seconds.back() * 1000, total,
                count / total, resident[0], resident[hundredth], resident.back(),
                static_cast<double>(std::filesystem::file_size(printer.output())) / 1e6);
}

void measureIdle(const std::string& binary) {
    Printer printer(binary);
    const int idle = connectTo(printer.port());
    usleep(200 * 1000);
    const Clock::time_point started = Clock::now();
    std::thread other([&] {
        const int s = connectTo(printer.port());
        sendAll(s, "THE OTHER JOB\r\n", 15);
        endJob(s);
    });
    const bool written = !printer.lineWith("wrote", 90).empty();
    const double waited = secondsSince(started);
    close(idle);
    other.join();
    std::printf("idle: a job behind an idle connection was written after %.1f s%s\n", waited,
                written ? "" : " (not at all: the idle client left first)");
}

void measureBacklog(const std::string& binary, int count) {
    Printer printer(binary);
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) clients.push_back(connectTo(printer.port(), false));
    int refused = 0;
    std::vector<bool> done(clients.size(), false);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i] < 0) {
            ++refused;
            done[i] = true;
            continue;
        }
        pollfd d{clients[i], POLLOUT, 0};
        poll(&d, 1, 10000);
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(clients[i], SOL_SOCKET, SO_ERROR, &error, &length);
        const std::string job = "JOB " + std::to_string(i) + "\r\n";
        if (error != 0 || send(clients[i], job.data(), job.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(job.size())) {
            ++refused;
            done[i] = true;
            continue;
        }
        shutdown(clients[i], SHUT_WR);
    }
    // Each client waits for the server's end of its job; a reset is a lost job.
    const Clock::time_point started = Clock::now();
    int reset = 0;
    int pending = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        if (done[i]) continue;
        for (;;) {
            pollfd d{clients[i], POLLIN, 0};
            const int left = static_cast<int>((120 - secondsSince(started)) * 1000);
            if (left <= 0 || poll(&d, 1, left) <= 0) {
                ++pending;
                break;
            }
            char sink[64];
            const ssize_t got = recv(clients[i], sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EAGAIN) continue;
            if (got < 0) ++reset;
            break;
        }
    }
    for (const int c : clients) {
        if (c >= 0) close(c);
    }
    std::printf("backlog: %d clients at once: %d refused or failed to send, %d reset, %d not ended in 120 s, %d "
                "printed, in %.1f s\n",
                count, refused, reset, pending, count - refused - reset - pending, secondsSince(started));
}

void measureStop(const std::string& binary, int megabytes) {
    Printer printer(binary);
    const std::string line = std::string(PrinterStreams::firstSentence).substr(0, 78) + "\r\n";
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    const int s = connectTo(printer.port());
    const Clock::time_point started = Clock::now();
    for (int i = 0; i < megabytes; ++i) sendAll(s, block.data(), block.size());
    const double sending = secondsSince(started);
    shutdown(s, SHUT_WR);
    const double stopping = printer.stop();
    close(s);
    std::printf("stop: a job of %d MB sent in %.1f s, then SIGTERM: ended %.3f s later\n", megabytes, sending,
                stopping);
}

}  // namespace

// A page watching the event stream, which reads all that comes on a thread of its own; or one
// that stalls: it asks for the stream and never reads.
class Watcher {
public:
    Watcher(int port, bool reads) : descriptor_(connectTo(port)) {
        const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        if (descriptor_ < 0 || !sendAll(descriptor_, request.data(), request.size())) {
            std::fprintf(stderr, "prnview_listen_bench: the event stream could not be asked for\n");
            std::exit(1);
        }
        if (reads) reader_ = std::thread([this] { read(); });
    }
    ~Watcher() {
        shutdown(descriptor_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        close(descriptor_);
    }

    // Seconds from `since` until the text came, or -1 after the seconds.
    double until(const std::string& text, Clock::time_point since, double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool came = arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return received_.find(text) != std::string::npos;
        });
        const double took = came ? std::chrono::duration<double>(at_ - since).count() : -1;
        received_.clear();
        return took;
    }

private:
    void read() {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = recv(descriptor_, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            const std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buffer, static_cast<size_t>(got));
            if (received_.size() > (4u << 20)) received_.erase(0, received_.size() - (1u << 20));
            at_ = Clock::now();
            arrived_.notify_all();
        }
    }

    int descriptor_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string received_;
    Clock::time_point at_;
};

int webPort(Printer& printer) {
    const std::string line = printer.lineWith("web page at", 10);
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "prnview_listen_bench: no web page (a prnview built without it?)\n");
        std::exit(1);
    }
    return std::atoi(line.c_str() + colon + 1);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measureWeb(const std::string& binary, int pages) {
    const std::vector<uint8_t> job = PrinterStreams::testPrintPages(pages);
    const struct {
        const char* what;
        bool page;
        int watching;
        bool reading;
    } setups[] = {{"no page", false, 0, false},
                  {"the page, none watching", true, 0, false},
                  {"ten pages watching", true, 10, true},
                  {"ten pages stalled", true, 10, false}};
    constexpr int rounds = 5;
    std::vector<std::vector<double>> seconds(std::size(setups));
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < std::size(setups); ++i) {
            Printer printer(binary, setups[i].page ? std::vector<std::string>{"--web", "0"} : std::vector<std::string>{});
            std::vector<std::unique_ptr<Watcher>> watchers;
            if (setups[i].page) {
                const int port = webPort(printer);
                for (int w = 0; w < setups[i].watching; ++w) {
                    watchers.push_back(std::make_unique<Watcher>(port, setups[i].reading));
                }
            }
            usleep(200 * 1000);  // the streams are open
            const Clock::time_point sent = Clock::now();
            const int s = connectTo(printer.port());
            if (s < 0 || !sendAll(s, job.data(), job.size())) std::exit(1);
            endJob(s);
            if (printer.lineWith("wrote", 120).empty()) std::exit(1);
            seconds[i].push_back(secondsSince(sent));
        }
    }
    std::printf("web: a job of %d pages (%zu bytes), the median of %d rounds:", pages, job.size(), rounds);
    const double alone = median(seconds[0]);
    for (size_t i = 0; i < std::size(setups); ++i) {
        const double took = median(seconds[i]);
        std::printf("%s %s %.3f s", i ? ";" : "", setups[i].what, took);
        if (i > 0) std::printf(" (%+.1f%%)", (took / alone - 1) * 100);
    }
    std::printf("\n");

    Printer printer(binary, {"--web", "0"});
    const int port = webPort(printer);
    std::vector<std::unique_ptr<Watcher>> watchers;
    for (int w = 0; w < 10; ++w) watchers.push_back(std::make_unique<Watcher>(port, true));
    usleep(200 * 1000);
    std::vector<double> delays;
    for (int n = 0; n < 20; ++n) {
        const std::string line = "LATENCY " + std::to_string(n);
        const Clock::time_point sent = Clock::now();
        const int s = connectTo(printer.port());
        sendAll(s, (line + "\r\n").data(), line.size() + 2);
        endJob(s);
        delays.push_back(watchers.back()->until(line, sent, 5));
        usleep(150 * 1000);
    }
    std::printf("web: from a line sent to the event that shows it, ten pages watching, 20 lines: median %.0f ms, "
                "slowest %.0f ms\n",
                median(delays) * 1000, *std::max_element(delays.begin(), delays.end()) * 1000);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: prnview_listen_bench PRNVIEW [jobs [N] | idle | backlog [N] | stop [MB] | web [PAGES]]...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string binary = argv[1];
    std::vector<std::string> what(argv + 2, argv + argc);
    if (what.empty()) what = {"jobs", "idle", "backlog", "stop", "web"};
    for (size_t i = 0; i < what.size(); ++i) {
        const bool numbered = i + 1 < what.size() && std::isdigit(static_cast<unsigned char>(what[i + 1][0]));
        const int n = numbered ? std::atoi(what[i + 1].c_str()) : 0;
        if (what[i] == "jobs") measureJobs(binary, n > 0 ? n : 300);
        else if (what[i] == "idle") measureIdle(binary);
        else if (what[i] == "backlog") measureBacklog(binary, n > 0 ? n : 200);
        else if (what[i] == "stop") measureStop(binary, n > 0 ? n : 40);
        else if (what[i] == "web") measureWeb(binary, n > 0 ? n : 3000);
        else {
            std::fprintf(stderr, "prnview_listen_bench: unknown measurement '%s'\n", what[i].c_str());
            return 2;
        }
        std::fflush(stdout);
        if (numbered) ++i;
    }
    return 0;
}
