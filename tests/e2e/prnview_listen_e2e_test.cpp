// prnview --listen as a printer left running: korvanex printing to it, many jobs, an idle
// client, a crowd of clients at once, a spool on a full disk, a stop in the middle of a job,
// pages seen while a connection stays open, the output name checked at start, and the
// printer's faults on demand (out of paper, off line, slow) as korvanex meets them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"

#ifdef PRNVIEW_BINARY  // built with prnview

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

// The exit status of a child that could not set up its mounts: the test is skipped.
constexpr int cannotMount = 77;

// Mounts for a child alone, in a mount namespace of its own: nothing outside it sees them.
struct PrivateMount {
    std::string folder;
    std::string options;  // tmpfs options, such as "size=256k"
    bool readOnly = false;
};

void mountPrivately(const std::vector<PrivateMount>& mounts) {
    if (mounts.empty()) return;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ::_exit(cannotMount);
    }
    for (const PrivateMount& m : mounts) {
        if (::mount("tmpfs", m.folder.c_str(), "tmpfs", m.readOnly ? MS_RDONLY : 0, m.options.c_str()) != 0) {
            ::_exit(cannotMount);
        }
    }
}

// prnview --listen on a free loopback port; its standard error read line by line.
class VirtualPrinter {
public:
    explicit VirtualPrinter(const std::string& output, const std::vector<std::string>& options = {},
                            const std::vector<PrivateMount>& mounts = {},
                            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(errors[1], 2);
            mountPrivately(mounts);
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<const char*> argv{"prnview", "--listen", "127.0.0.1:0", "-o", output.c_str()};
            for (const std::string& o : options) argv.push_back(o.c_str());
            argv.push_back(nullptr);
            ::execv(PRNVIEW_BINARY, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(errors[1]);
        errors_ = errors[0];
        const std::string line = lineWith("listening on", 10);
        const std::size_t at = line.rfind("port ");
        if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 5);
    }
    ~VirtualPrinter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(errors_);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Whether it ended on its own within the seconds; its status then.
    bool endsWithin(double seconds, int& status) {
        const Clock::time_point started = Clock::now();
        while (secondsSince(started) < seconds) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                pid_ = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                lineWith("\n", 0.5);  // what it said last
                return true;
            }
            ::usleep(10 * 1000);
        }
        return false;
    }

    // Reads standard error until a line holds the text; that line, or "" at the end or after
    // the seconds.
    std::string lineWith(const std::string& text, double seconds = 20) {
        const Clock::time_point started = Clock::now();
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                all += line + "\n";
                if (line.find(text) != std::string::npos) return line;
                continue;
            }
            const int left = static_cast<int>((seconds - secondsSince(started)) * 1000);
            pollfd entry{errors_, POLLIN, 0};
            if (left <= 0 || ::poll(&entry, 1, left) <= 0) return "";
            char buffer[4096];
            const ssize_t n = ::read(errors_, buffer, sizeof buffer);
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // SIGTERM: prnview writes the pages and ends; its exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        lineWith("\n", 0.5);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string all;  // the lines read so far

private:
    pid_t pid_ = -1;
    int errors_ = -1;
    int port_ = -1;
    std::string pending_;
};

int connectTo(int port, bool blocking = true) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(s);
        return -1;
    }
    return s;
}

bool sendAll(int s, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// How the server ended the connection: 0 for its own orderly close, the error (ECONNRESET)
// for a reset, ETIMEDOUT when it did neither within the seconds.
int howEnded(int s, double seconds) {
    const Clock::time_point started = Clock::now();
    for (;;) {
        pollfd entry{s, POLLIN, 0};
        const int left = static_cast<int>((seconds - secondsSince(started)) * 1000);
        if (left <= 0 || ::poll(&entry, 1, left) <= 0) return ETIMEDOUT;
        char sink[256];
        const ssize_t n = ::recv(s, sink, sizeof sink, 0);
        if (n == 0) return 0;
        if (n < 0) return errno;
    }
}

// The same after the client's end of stream.
int serverEnd(int s, double seconds) {
    ::shutdown(s, SHUT_WR);
    return howEnded(s, seconds);
}

// A job as a print spooler sends it; how the server ended it.
int job(int port, const std::string& bytes) {
    const int s = connectTo(port);
    if (s < 0) return ECONNREFUSED;
    const bool sent = sendAll(s, bytes);
    const int end = sent ? serverEnd(s, 30) : errno;
    ::close(s);
    return end;
}

std::string pdfText(const std::string& pdf) {
    std::string text;
    FILE* in = ::popen(("pdftotext -raw '" + pdf + "' - 2>/dev/null").c_str(), "r");
    if (in == nullptr) return text;
    char buffer[4096];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    ::pclose(in);
    return text;
}

int pdfPages(const std::string& pdf) {
    const std::string text = pdfText(pdf);
    int pages = 0;
    for (const char c : text) pages += c == '\f';
    return pages;
}

// Dark pixels of the first page rendered in grey at 50 dots per inch.
long inkedPixels(const std::string& pdf) {
    const std::string command = "pdftoppm -gray -r 50 -f 1 -l 1 '" + pdf + "'";
    FILE* in = ::popen(command.c_str(), "r");
    if (in == nullptr) return -1;
    int width = 0, height = 0, maxValue = 0;
    if (std::fscanf(in, "P5 %d %d %d", &width, &height, &maxValue) != 3) {
        ::pclose(in);
        return -1;
    }
    std::fgetc(in);
    long dark = 0;
    for (long i = 0; i < static_cast<long>(width) * height; ++i) dark += std::fgetc(in) < maxValue / 2;
    ::pclose(in);
    return dark;
}

std::string linesOfText(int lines, const std::string& mark) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += mark + " " + std::to_string(i) + " THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG\r\n";
    return text;
}

// A folder of its own outside /tmp, which some tests mount over for prnview.
class Folder {
public:
    Folder() {
        char pattern[] = "/var/tmp/prnview-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

class PrnviewListen : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/pdftoppm", X_OK) != 0 || ::access("/usr/bin/pdftotext", X_OK) != 0)
            GTEST_SKIP() << "pdftoppm and pdftotext (poppler-utils) are needed";
    }
    Folder folder;
    const std::string pdf = folder.file("page.pdf");
};

// korvanex through the network printer; the exit status, with the test print's count.
int korvanexSession(int port, int testPrintLines, int deadlineMs = 0) {
    PtyOptions options = printerAt("socket://localhost:" + std::to_string(port));
    if (deadlineMs > 0) options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(deadlineMs));
    PtySession s(KORVANEX_BINARY, options);
    EXPECT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("\r" + ExpectedPrintout::walkAnswers(""));
    EXPECT_TRUE(s.waitForText("Q QUIT?"));
    s.send("T\r" + std::to_string(testPrintLines) + "\r");
    EXPECT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 20000)) << s.screenText();
    s.send("N\r");
    EXPECT_TRUE(s.waitForText("Q QUIT?"));
    s.send("Q\r");
    // The end of the run waits for the printer: then either the end, or a report and its key wait.
    const Clock::time_point quit = Clock::now();
    while (secondsSince(quit) < 60) {
        const int status = s.waitForExit(200);
        if (status >= 0) return status;
        if (s.output().find(keyWaitText) != std::string::npos) {
            pressKeyAtTheKeyWait(s, "\r");
            return s.waitForExit();
        }
    }
    return -1;
}

}  // namespace

TEST_F(PrnviewListen, KorvanexPrintsThroughTheNetworkOntoPagesWithInk) {
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    EXPECT_EQ(korvanexSession(printer.port(), 10), 0);
    EXPECT_EQ(printer.stop(), 0);
    EXPECT_GT(inkedPixels(pdf), 1000) << "the test print's ten lines are on the page";
}

// Each job costs what its own pages cost: a job that drew every page since the start again
// makes a hundred ten-page jobs take close to a minute.
TEST_F(PrnviewListen, AHundredTenPageJobsEachCostTheirOwnPages) {
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    constexpr int jobs = 100;
    constexpr double budgetSeconds = 20;
    const Clock::time_point started = Clock::now();
    int done = 0;
    for (; done < jobs && secondsSince(started) < budgetSeconds; ++done) {
        const std::string mark = "JOB" + std::to_string(done + 1);
        ASSERT_EQ(job(printer.port(), linesOfText(66 * 10, mark)), 0);
        ASSERT_NE(printer.lineWith("wrote", budgetSeconds), "") << printer.all;
    }
    EXPECT_EQ(done, jobs) << "jobs printed in " << budgetSeconds << " s";
    EXPECT_EQ(printer.stop(), 0);
    EXPECT_EQ(pdfPages(pdf), done * 10);
    const std::string text = pdfText(pdf);
    EXPECT_LT(text.find("JOB1 0 "), text.find("JOB" + std::to_string(done) + " 659 "));
}

// A printer left running for many jobs stays the size it was: nothing is kept per job or per
// writing in memory.
TEST_F(PrnviewListen, ItsMemoryDoesNotGrowWithTheJobs) {
    if (!memoryFiguresMeaningful) GTEST_SKIP() << "resident sizes say nothing under the address checker";
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    long afterHundred = 0;
    for (int i = 1; i <= 1500; ++i) {
        ASSERT_EQ(job(printer.port(), "JOB " + std::to_string(i) + "\r\n"), 0);
        ASSERT_NE(printer.lineWith("wrote"), "") << printer.all;
        if (i == 100) afterHundred = statusKilobytes(printer.pid(), "VmRSS");
    }
    const long afterAll = statusKilobytes(printer.pid(), "VmRSS");
    EXPECT_LT(afterAll - afterHundred, 2048) << afterHundred << " kB after 100 jobs, " << afterAll << " kB after 1500";
    EXPECT_EQ(printer.stop(), 0);
}

// A connection that sends nothing for the idle time is ended with a close, whether or not
// another job waits: as at a print server, and korvanex opens a new one for its next print.
TEST_F(PrnviewListen, AConnectionSilentForTheIdleTimeIsEnded) {
    VirtualPrinter printer(pdf, {"--idle-timeout", "1"});
    ASSERT_GT(printer.port(), 0) << printer.all;
    const int idle = connectTo(printer.port());
    ASSERT_TRUE(sendAll(idle, "IDLE\r\n"));
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(howEnded(idle, 5) != ETIMEDOUT) << "the silent connection is still open";
    EXPECT_GE(secondsSince(sent), 0.9) << "ended before the idle time";
    ::close(idle);
    EXPECT_NE(printer.lineWith("job 1 from 127.0.0.1 sent nothing for 1 s; it ends here", 5), "") << printer.all;
    EXPECT_EQ(job(printer.port(), "THE NEXT JOB\r\n"), 0);
    EXPECT_EQ(printer.stop(), 0);
    const std::string text = pdfText(pdf);
    EXPECT_LT(text.find("IDLE"), text.find("THE NEXT JOB")) << text;
}

// A client that trickles a byte at a time is never silent for the idle time, but it keeps the
// printer waiting for its bytes: once another job waits, it has the idle time of that in all.
// A slow printer's own pace is not the sender's: a job it takes slowly prints whole.
TEST_F(PrnviewListen, ATrickleHoldsAWaitingJobNoLongerThanTheIdleTime) {
    {
        VirtualPrinter printer(pdf, {"--idle-timeout", "2"});
        ASSERT_GT(printer.port(), 0) << printer.all;
        const int trickle = connectTo(printer.port());
        std::atomic<bool> trickling{true};
        std::thread sender([&] {
            for (int i = 0; i < 60 && trickling && sendAll(trickle, "T"); ++i) ::usleep(300 * 1000);
        });
        ::usleep(500 * 1000);
        const Clock::time_point waited = Clock::now();
        EXPECT_EQ(job(printer.port(), "THE WAITING JOB\r\n"), 0);
        const double held = secondsSince(waited);
        trickling = false;
        sender.join();
        ::close(trickle);
        EXPECT_LT(held, 2 + 1.5 * drawingTimeFactor) << "a trickle held the waiting job";
        EXPECT_GE(held, 1.5) << "ended before the idle time";
        EXPECT_NE(printer.lineWith("kept the printer waiting for its bytes 2 s while another job waits", 5), "")
            << printer.all;
        EXPECT_EQ(printer.stop(), 0);
        EXPECT_NE(pdfText(pdf).find("THE WAITING JOB"), std::string::npos);
    }
    std::remove(pdf.c_str());
    VirtualPrinter slow(pdf, {"--idle-timeout", "1", "--cps", "300"});
    ASSERT_GT(slow.port(), 0) << slow.all;
    const std::string long_ = linesOfText(12, "SLOW");  // some 600 bytes: two seconds
    const int first = connectTo(slow.port());
    ASSERT_TRUE(sendAll(first, long_));
    ::shutdown(first, SHUT_WR);  // the whole job is sent; the printer takes it at its pace
    ::usleep(200 * 1000);
    EXPECT_EQ(job(slow.port(), "THE OTHER JOB\r\n"), 0);
    EXPECT_TRUE(howEnded(first, 10) != ETIMEDOUT);
    ::close(first);
    EXPECT_EQ(slow.stop(), 0);
    EXPECT_EQ(slow.all.find("it ends here"), std::string::npos) << slow.all;
    const std::string text = pdfText(pdf);
    EXPECT_LT(text.find("SLOW 11 "), text.find("THE OTHER JOB")) << text;
}

TEST_F(PrnviewListen, TwoHundredClientsAtOnceAllWaitTheirTurnAndPrint) {
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    constexpr int clients = 200;
    std::vector<int> sockets;
    for (int i = 0; i < clients; ++i) sockets.push_back(connectTo(printer.port(), false));
    int ended = 0;
    for (int i = 0; i < clients; ++i) {
        ASSERT_GE(sockets[i], 0);
        pollfd entry{sockets[i], POLLOUT, 0};
        ::poll(&entry, 1, 10000);
        const int flags = ::fcntl(sockets[i], F_GETFL);
        ::fcntl(sockets[i], F_SETFL, flags & ~O_NONBLOCK);
        sendAll(sockets[i], "CLIENT" + std::to_string(i) + "\r\n");
        ::shutdown(sockets[i], SHUT_WR);
    }
    for (int i = 0; i < clients; ++i) {
        ended += serverEnd(sockets[i], 30) == 0;
        ::close(sockets[i]);
    }
    EXPECT_EQ(ended, clients) << "none was reset or refused";
    EXPECT_EQ(printer.stop(), 0);
    const std::string text = pdfText(pdf);
    int printed = 0;
    for (int i = 0; i < clients; ++i) printed += text.find("CLIENT" + std::to_string(i) + "\n") != std::string::npos;
    EXPECT_EQ(printed, clients);
}

// The spool on a full disk: a job that cannot be kept whole is told about and reset, and is
// not printed in part; the next job prints once the space is back.
TEST_F(PrnviewListen, AJobTheFullSpoolCannotKeepIsResetAndTheNextOnePrints) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small spool needs root";
    // A spool folder of its own: a small tmpfs over /tmp would also hide a build kept there.
    const std::string spool = folder.file("spool");
    std::filesystem::create_directory(spool);
    VirtualPrinter printer(pdf, {}, {{spool, "size=256k,mode=1777"}}, {{"TMPDIR", spool}});
    int status = 0;
    if (printer.port() <= 0 && printer.endsWithin(2, status) && status == cannotMount)
        GTEST_SKIP() << "no mount namespace here";
    ASSERT_GT(printer.port(), 0) << printer.all;

    const int big = connectTo(printer.port());
    const bool sent = sendAll(big, linesOfText(66 * 500, "LOST"));  // 500 pages
    const int end = sent ? serverEnd(big, 30) : errno;
    ::close(big);
    EXPECT_TRUE(end == ECONNRESET || end == EPIPE) << "the sender sees an error, not " << std::strerror(end);
    EXPECT_NE(printer.lineWith("job 1 from 127.0.0.1 is not printed"), "") << printer.all;
    EXPECT_NE(printer.all.find("No space left on device"), std::string::npos) << printer.all;

    EXPECT_EQ(job(printer.port(), "THE NEXT JOB\r\n"), 0);
    ASSERT_NE(printer.lineWith("wrote"), "") << printer.all;
    EXPECT_EQ(printer.stop(), 0);
    const std::string text = pdfText(pdf);
    EXPECT_NE(text.find("THE NEXT JOB"), std::string::npos) << text;
    EXPECT_EQ(text.find("LOST"), std::string::npos) << "nothing of the lost job";
}

// SIGTERM in the middle of a long job: what has arrived is printed, and prnview ends within a
// second, whatever came before.
TEST_F(PrnviewListen, AStopInTheMiddleOfAJobEndsWithinASecond) {
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    const int s = connectTo(printer.port());
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const std::string block = linesOfText(66 * 20, "LONG");
        for (int i = 0; i < 400 && sending && sendAll(s, block); ++i) {}
    });
    // In the middle: prnview has read a megabyte of the job's 27.
    const long long before = bytesRead(printer.pid());
    EXPECT_TRUE(waitFor([&] { return bytesRead(printer.pid()) - before >= 1 << 20; }, 10000)) << printer.all;
    const Clock::time_point stopped = Clock::now();
    const int status = printer.stop();
    const double took = secondsSince(stopped);
    sending = false;
    ::shutdown(s, SHUT_RDWR);
    sender.join();
    ::close(s);
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 1.0 * drawingTimeFactor);
    EXPECT_NE(pdfText(pdf).find("LONG 0 "), std::string::npos) << printer.all;
}

// A program that keeps its connection open for its whole run: each print is on the pages
// within two seconds.
TEST_F(PrnviewListen, PagesAreUpToDateWhileTheConnectionStaysOpen) {
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    const int s = connectTo(printer.port());
    for (const std::string line : {"FIRST PRINT", "SECOND PRINT"}) {
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(sendAll(s, line + "\r\n"));
        EXPECT_TRUE(waitFor([&] { return pdfText(pdf).find(line) != std::string::npos; }, 2000))
            << line << " not on the pages after " << secondsSince(sent) << " s";
    }
    EXPECT_EQ(serverEnd(s, 5), 0);
    ::close(s);
    EXPECT_EQ(printer.stop(), 0);
}

// An output name that cannot be written is told at start, before a job could be lost to it.
TEST_F(PrnviewListen, AnOutputNameThatCannotBeWrittenIsToldAtStart) {
    const std::string readOnly = folder.file("read-only");
    std::filesystem::create_directory(readOnly);
    const std::string folderNamedLikeAPdf = folder.file("pages.pdf");
    std::filesystem::create_directory(folderNamedLikeAPdf);
    std::vector<PrivateMount> readOnlyMount;
    if (::geteuid() == 0) readOnlyMount.push_back({readOnly, "size=64k", true});  // root writes anywhere else
    else ::chmod(readOnly.c_str(), 0555);
    const struct {
        const char* what;
        std::string output;
        std::vector<PrivateMount> mounts;
        const char* says;
    } cases[] = {
        {"no such folder", folder.file("no-such-folder/page.pdf"), {}, "No such file or directory"},
        {"a folder", folderNamedLikeAPdf, {}, "it is a folder"},
        {"a read-only folder", readOnly + "/page.pdf", readOnlyMount,
         ::geteuid() == 0 ? "Read-only file system" : "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualPrinter printer(c.output, {}, c.mounts);
        int status = 0;
        ASSERT_TRUE(printer.endsWithin(5, status)) << "still running: " << printer.all;
        if (status == cannotMount) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(status, 1);
        EXPECT_EQ(printer.all.find("listening on"), std::string::npos) << printer.all;
        EXPECT_NE(printer.all.find("cannot write"), std::string::npos) << printer.all;
        EXPECT_NE(printer.all.find(c.says), std::string::npos) << printer.all;
    }
}

// A FIFO named by -o stays a FIFO; its reader gets the PDF.
TEST_F(PrnviewListen, AFifoNamedAsTheOutputGetsThePdf) {
    ASSERT_EQ(::mkfifo(pdf.c_str(), 0600), 0);
    const int reader = ::open(pdf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    EXPECT_EQ(job(printer.port(), "INTO THE FIFO\r\n"), 0);
    std::string got;
    for (;;) {
        pollfd entry{reader, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reader);
    EXPECT_EQ(got.substr(0, 5), "%PDF-") << got.size() << " bytes";
    EXPECT_NE(got.find("%%EOF"), std::string::npos) << "the whole PDF";
    struct stat file {};
    ASSERT_EQ(::stat(pdf.c_str(), &file), 0);
    EXPECT_TRUE(S_ISFIFO(file.st_mode)) << "the FIFO was replaced";
    printer.stop();
}

// A reader that opens the FIFO and never reads: the writing gives up after a while and says
// so, the next job prints, and a stop still ends the printer within a second.
TEST_F(PrnviewListen, AFifoReaderThatStopsReadingHoldsNothing) {
    ASSERT_EQ(::mkfifo(pdf.c_str(), 0600), 0);
    const int reader = ::open(pdf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0) << printer.all;
    EXPECT_EQ(job(printer.port(), linesOfText(66 * 30, "BIG")), 0);  // more than a pipe holds
    const Clock::time_point next = Clock::now();
    const int s = connectTo(printer.port());
    ASSERT_TRUE(sendAll(s, "THE NEXT JOB\r\n"));
    EXPECT_EQ(serverEnd(s, 10), 0) << "the next job got no close";
    ::close(s);
    EXPECT_LT(secondsSince(next), 8);
    EXPECT_NE(printer.lineWith("its reader took no byte", 5), "") << printer.all;

    ::kill(printer.pid(), SIGTERM);
    const Clock::time_point stopped = Clock::now();
    int status = -1;
    EXPECT_TRUE(printer.endsWithin(5, status)) << printer.all;
    EXPECT_LT(secondsSince(stopped), 1.0 * drawingTimeFactor);
    EXPECT_EQ(status, 1) << "the pages did not all reach the FIFO: " << printer.all;
    ::close(reader);
}

// The printer's faults on demand, as korvanex meets them on a raw port: out of paper, the
// printer stops taking bytes, and off line it takes none, so the end of the job is never
// confirmed (Device timeout); slow, it takes N bytes a second and the print completes.
TEST_F(PrnviewListen, OutOfPaperOffLineAndSlowAreWhatKorvanexMeets) {
    const struct {
        const char* what;
        std::vector<std::string> options;
        int deadlineMs;
        int status;
        const char* printed;     // on the pages, or nullptr for no pages at all
        const char* notPrinted;  // not on them
    } cases[] = {
        {"out of paper",
         {"--paper-out-after", "2"},
         1500,
         24,
         ExpectedPrintout::firstSentence.c_str(),
         ExpectedPrintout::secondSentence.c_str()},
        {"off line", {"--offline"}, 1500, 24, nullptr, nullptr},
        {"slow", {"--cps", "400"}, 0, 0, ExpectedPrintout::secondSentence.c_str(), nullptr},
    };
    constexpr int testPrintCount = 40;  // lines; at 400 bytes a second, some seven seconds
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(pdf);
        VirtualPrinter printer(pdf, c.options);
        ASSERT_GT(printer.port(), 0) << printer.all;
        const Clock::time_point started = Clock::now();
        EXPECT_EQ(korvanexSession(printer.port(), testPrintCount, c.deadlineMs), c.status);
        const double took = secondsSince(started);
        EXPECT_EQ(printer.stop(), 0);
        if (c.printed == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(pdf)) << "nothing printed";
            continue;
        }
        const std::string text = pdfText(pdf);
        EXPECT_NE(text.find(c.printed), std::string::npos) << text;
        if (c.notPrinted != nullptr) {
            EXPECT_EQ(text.find(c.notPrinted), std::string::npos) << text;
        }
        if (c.status == 0) {
            // A tenth of a second's worth is taken at once.
            const double bytes = static_cast<double>(ExpectedPrintout::testPrintBytes(testPrintCount / 2).size());
            EXPECT_GE(took, (bytes - 40) / 400) << "at 400 bytes a second";
        }
    }
}

#endif
