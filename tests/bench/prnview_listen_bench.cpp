// prnview --listen measured as a printer left running, against the prnview binary given, so
// that two builds can be compared:
//   jobs [N]      N one-page jobs (default 300), each under its own number, one after
//                 another into one PDF: the time from a job's connection to its "wrote" line
//                 at the first, the 100th and the last job, pages a second over the run, and
//                 prnview's resident size at those jobs; then the time from a job's last byte
//                 to its "wrote" line (its page on disk) at jobs 1, 300 and 1000, alone and as
//                 the median of the ten jobs from there, and the PDF's size and fonts against
//                 those of the same pages rendered in one run;
//   perjob [N]    the same jobs with "%j" in the output name: one PDF per job;
//   lines [N]     N jobs of one line each (default 1000), into one PDF: the same figures;
//   idle          a client that connects and sends nothing, then another job: how long that
//                 job waits (the idle client leaves after 90 s at the latest);
//   backlog [N]   N clients (default 200) that connect at once, each with a one-line job:
//                 how many of them see their connection refused or reset;
//   stop [MB]     a job of MB megabytes (default 40) of text, SIGTERM as its last byte has
//                 gone out: the time until prnview has ended;
//   silent        with --idle-timeout 3, a client alone that sends a line and then nothing:
//                 how long until prnview ends its connection (given up after 20 s);
//   trickle       with --idle-timeout 3, a client that sends a byte a second for 30 s, then
//                 another job: how long that job waits to be written;
//   stalled       -o a FIFO whose reader opens it and never reads: a 300-page job, then a
//                 one-line job: how long until that job is closed (given up after 20 s), and
//                 SIGTERM then: how long until prnview has ended (given up after 10 s).
//   web [PAGES]   a job of PAGES pages (default 3000) side by side without the web page, with
//                 it and none watching, with ten pages watching its event stream and with ten
//                 that stall (ask for the stream, never read): the time from the job's first
//                 byte to its "wrote" line, the median of five rounds, and what the page costs
//                 the print; then, with ten watching, the time from a line sent to the event
//                 that shows it.
// Usage: prnview_listen_bench PRNVIEW [jobs [N] | perjob [N] | lines [N] | idle | backlog [N] | stop [MB] |
//                                      silent | trickle | stalled | web [PAGES]]...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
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
    // fifo: the output is a FIFO, with a reader that opens it and never reads.
    Printer(const std::string& binary, const std::vector<std::string>& options = {},
            const std::string& outputName = "out.pdf", bool fifo = false)
        : outputName_(outputName) {
        char folder[] = "/tmp/prnview-bench-XXXXXX";
        folder_ = mkdtemp(folder);
        if (fifo && (mkfifo(output().c_str(), 0600) != 0 ||
                     (stalledReader_ = open(output().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0)) {
            std::exit(1);
        }
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0) std::exit(1);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(errors[1], 2);
            const std::string output = folder_ + "/" + outputName_;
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
        if (stalledReader_ >= 0) close(stalledReader_);
        std::filesystem::remove_all(folder_);
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string output() const { return folder_ + "/" + outputName_; }
    std::string folder() const { return folder_; }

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

    // SIGTERM; the seconds until it has ended, or -1 when it has not within the patience.
    double stop(double patience = 1e9) {
        const Clock::time_point started = Clock::now();
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
            if (secondsSince(started) > patience) return -1;
            usleep(1000);
        }
        pid_ = -1;
        return secondsSince(started);
    }

private:
    std::string outputName_;
    std::string folder_;
    pid_t pid_ = -1;
    int errors_ = -1;
    int port_ = -1;
    int stalledReader_ = -1;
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
    while (recv(s, sink, sizeof sink, 0) > 0) {}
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

// The bytes of the files in the folder, and how many fonts they embed (each font file's
// descriptor counted once however often it is referred to).
struct Files {
    double megabytes = 0;
    int fonts = 0;
    int count = 0;
};

Files filesIn(const std::string& folder, const std::string& ending) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        std::FILE* file = std::fopen(entry.path().c_str(), "rb");
        if (file == nullptr) continue;
        std::string bytes(static_cast<size_t>(entry.file_size()), '\0');
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        bytes.resize(got);
        files.megabytes += static_cast<double>(got) / 1e6;
        ++files.count;
        for (size_t at = bytes.find("/Type /FontDescriptor"); at != std::string::npos;
             at = bytes.find("/Type /FontDescriptor", at + 1)) {
            ++files.fonts;
        }
    }
    return files;
}

// The first of the ten figures around index `at`: from it on, or up to it at the end.
size_t windowAt(size_t at, size_t count) { return count < 10 ? 0 : std::min(at, count - 10); }

// The median of the (up to) ten figures from index `from` on.
double medianFrom(std::vector<double> figures, size_t from) {
    const auto first = figures.begin() + static_cast<long>(from);
    std::vector<double> window(first, figures.begin() + static_cast<long>(std::min(from + 10, figures.size())));
    std::sort(window.begin(), window.end());
    return window[window.size() / 2];
}

// The same bytes rendered in one run of the binary: its PDF's size and fonts.
Files oneRun(const std::string& binary, const std::string& folder, const std::vector<uint8_t>& bytes) {
    const std::string capture = folder + "/all.prn";
    std::FILE* file = std::fopen(capture.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::exit(1);
    std::fclose(file);
    const std::string command = binary + " " + capture + " -o " + folder + "/one.pdf 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "prnview_listen_bench: %s did not render the capture\n", binary.c_str());
        std::exit(1);
    }
    std::filesystem::create_directory(folder + "/one");
    std::filesystem::rename(folder + "/one.pdf", folder + "/one/one.pdf");
    return filesIn(folder + "/one", ".pdf");
}

// One line under the job's number: jobs of it go on the same sheet, 66 to a sheet.
std::vector<uint8_t> oneLine(int job) {
    PrinterStreams::Channel channel;
    PrinterStreams::printText(channel, "JOB " + std::to_string(job) + " " + PrinterStreams::secondSentence);
    PrinterStreams::lineEnd(channel);
    return channel.bytes;
}

enum class Jobs : uint8_t { Pages, PagesPerJob, Lines };

void measureJobs(const std::string& binary, int count, Jobs kind) {
    const bool perJob = kind == Jobs::PagesPerJob;
    const auto jobBytes = kind == Jobs::Lines ? oneLine : onePage;
    const char* name = kind == Jobs::Lines ? "lines" : perJob ? "perjob" : "jobs";
    Printer printer(binary, {}, perJob ? "job-%j.pdf" : "out.pdf");
    std::vector<double> seconds;
    std::vector<double> afterLastByte;
    std::vector<long> resident;
    std::vector<uint8_t> all;
    const Clock::time_point started = Clock::now();
    for (int job = 1; job <= count; ++job) {
        const std::vector<uint8_t> page = jobBytes(job);
        all.insert(all.end(), page.begin(), page.end());
        const Clock::time_point sent = Clock::now();
        const int s = connectTo(printer.port());
        if (s < 0 || !sendAll(s, page.data(), page.size())) {
            std::fprintf(stderr, "prnview_listen_bench: job %d could not be sent\n", job);
            std::exit(1);
        }
        const Clock::time_point lastByte = Clock::now();
        endJob(s);
        if (printer.lineWith("wrote", 60).empty()) {
            std::fprintf(stderr, "prnview_listen_bench: job %d was not written\n", job);
            std::exit(1);
        }
        seconds.push_back(secondsSince(sent));
        afterLastByte.push_back(secondsSince(lastByte));
        resident.push_back(residentKilobytes(printer.pid()));
    }
    const double total = secondsSince(started);
    const size_t hundredth = static_cast<size_t>(std::min(99, count - 1));
    const Files session = filesIn(printer.folder(), ".pdf");
    std::printf(
        "%s: %d %s jobs of %zu bytes: job 1 %.1f ms, job 100 %.1f ms, job %d %.1f ms; %.1f s in all, "
        "%.0f jobs/s; resident %ld, %ld, %ld kB; %d PDF%s of %.2f MB\n",
        name, count, kind == Jobs::Lines ? "one-line" : "one-page", jobBytes(count).size(), seconds[0] * 1000,
        seconds[hundredth] * 1000, count, seconds.back() * 1000, total, count / total, resident[0], resident[hundredth],
        resident.back(), session.count, session.count == 1 ? "" : "s", session.megabytes);
    std::printf("  last byte to page on disk:");
    for (const int job : {1, 300, 1000}) {
        if (job > count) continue;
        const size_t at = static_cast<size_t>(job - 1);
        const size_t from = windowAt(at, afterLastByte.size());
        std::printf(" job %d %.2f ms (median of jobs %zu-%zu %.2f ms);", job, afterLastByte[at] * 1000, from + 1,
                    std::min(from + 10, afterLastByte.size()), medianFrom(afterLastByte, from) * 1000);
    }
    std::printf("\n  the last job against the first (medians of ten): %.2fx\n",
                medianFrom(afterLastByte, windowAt(afterLastByte.size() - 1, afterLastByte.size())) /
                    medianFrom(afterLastByte, 0));
    const Files one = oneRun(binary, printer.folder(), all);
    std::printf("  the session %.3f MB with %d font%s, the same pages in one run %.3f MB with %d font%s: %.2fx\n",
                session.megabytes, session.fonts, session.fonts == 1 ? "" : "s", one.megabytes, one.fonts,
                one.fonts == 1 ? "" : "s", session.megabytes / one.megabytes);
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
    std::printf(
        "backlog: %d clients at once: %d refused or failed to send, %d reset, %d not ended in 120 s, %d "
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

// Seconds until the server ends the connection, or -1 when it has not within the patience.
double secondsUntilEnded(int s, double patience) {
    const Clock::time_point started = Clock::now();
    for (;;) {
        pollfd d{s, POLLIN, 0};
        const int left = static_cast<int>((patience - secondsSince(started)) * 1000);
        if (left <= 0 || poll(&d, 1, left) <= 0) return -1;
        char sink[256];
        if (recv(s, sink, sizeof sink, 0) <= 0) return secondsSince(started);
    }
}

std::string secondsText(double seconds, const char* patience) {
    char text[64];
    if (seconds < 0) std::snprintf(text, sizeof text, "not within %s", patience);
    else std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

void measureSilent(const std::string& binary) {
    Printer printer(binary, {"--idle-timeout", "3"});
    const int s = connectTo(printer.port());
    sendAll(s, "ONE LINE\r\n", 10);
    const double ended = secondsUntilEnded(s, 20);
    close(s);
    std::printf("silent: a connection alone, silent after a line, --idle-timeout 3: ended after %s\n",
                secondsText(ended, "20 s").c_str());
}

void measureTrickle(const std::string& binary) {
    Printer printer(binary, {"--idle-timeout", "3"});
    const int trickle = connectTo(printer.port());
    std::thread trickler([&] {
        for (int i = 0; i < 30 && sendAll(trickle, "T", 1); ++i) sleep(1);
        shutdown(trickle, SHUT_WR);
    });
    usleep(500 * 1000);
    const int s = connectTo(printer.port());
    sendAll(s, "THE WAITING JOB\r\n", 17);
    shutdown(s, SHUT_WR);
    const double waited = secondsUntilEnded(s, 60);
    close(s);
    trickler.join();
    close(trickle);
    std::printf("trickle: a job behind a client sending a byte a second, --idle-timeout 3: taken after %s\n",
                secondsText(waited, "60 s").c_str());
}

void measureStalled(const std::string& binary) {
    Printer printer(binary, {}, "out.pdf", true);
    std::vector<uint8_t> pages;
    for (int page = 1; page <= 300; ++page) {
        const std::vector<uint8_t> one = onePage(page);
        pages.insert(pages.end(), one.begin(), one.end());
    }
    const int big = connectTo(printer.port());
    sendAll(big, pages.data(), pages.size());
    endJob(big);
    const int s = connectTo(printer.port());
    sendAll(s, "THE NEXT JOB\r\n", 14);
    shutdown(s, SHUT_WR);
    const double closed = secondsUntilEnded(s, 20);
    close(s);
    const double stopped = printer.stop(10);
    std::printf(
        "stalled: -o a FIFO whose reader never reads: the job after a 300-page one closed after %s; "
        "SIGTERM then ended it after %s\n",
        secondsText(closed, "20 s").c_str(), secondsText(stopped, "10 s").c_str());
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
        const bool came = arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                                            [&] { return received_.find(text) != std::string::npos; });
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
            Printer printer(binary,
                            setups[i].page ? std::vector<std::string>{"--web", "0"} : std::vector<std::string>{});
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
    std::printf(
        "web: from a line sent to the event that shows it, ten pages watching, 20 lines: median %.0f ms, "
        "slowest %.0f ms\n",
        median(delays) * 1000, *std::max_element(delays.begin(), delays.end()) * 1000);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: prnview_listen_bench PRNVIEW [jobs [N] | perjob [N] | lines [N] | idle | "
                     "backlog [N] | stop [MB] | silent | trickle | stalled | web [PAGES]]...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string binary = argv[1];
    std::vector<std::string> what(argv + 2, argv + argc);
    if (what.empty()) what = {"jobs", "idle", "backlog", "stop", "web"};
    for (size_t i = 0; i < what.size(); ++i) {
        const bool numbered = i + 1 < what.size() && std::isdigit(static_cast<unsigned char>(what[i + 1][0]));
        const int n = numbered ? std::atoi(what[i + 1].c_str()) : 0;
        if (what[i] == "jobs") measureJobs(binary, n > 0 ? n : 300, Jobs::Pages);
        else if (what[i] == "perjob") measureJobs(binary, n > 0 ? n : 300, Jobs::PagesPerJob);
        else if (what[i] == "lines") measureJobs(binary, n > 0 ? n : 1000, Jobs::Lines);
        else if (what[i] == "idle") measureIdle(binary);
        else if (what[i] == "backlog") measureBacklog(binary, n > 0 ? n : 200);
        else if (what[i] == "stop") measureStop(binary, n > 0 ? n : 40);
        else if (what[i] == "silent") measureSilent(binary);
        else if (what[i] == "trickle") measureTrickle(binary);
        else if (what[i] == "stalled") measureStalled(binary);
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
