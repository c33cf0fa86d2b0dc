// prnview as a network printer: raw jobs over loopback TCP connections, one continuous paper
// feed across them, the output written after each job and at a stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "page_renderer.h"
#include "print_server.h"
#include "printer_faults.h"
#include "scratch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(20);

// A prnview --listen process, its standard error read line by line.
class Listener {
public:
    Listener(const std::vector<std::string>& arguments) {
        int errorPipe[2];
        if (pipe(errorPipe) != 0) return;
        child = fork();
        if (child == 0) {
            dup2(errorPipe[1], 2);
            close(errorPipe[0]);
            close(errorPipe[1]);
            std::vector<char*> argv{const_cast<char*>(PRNVIEW_BINARY)};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PRNVIEW_BINARY, argv.data());
            _exit(127);
        }
        close(errorPipe[1]);
        errors = errorPipe[0];
    }
    ~Listener() {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (errors >= 0) close(errors);
    }

    // Reads standard error until a line contains the text; that line, or "" at a timeout or
    // the end.
    std::string lineWith(const std::string& text) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                all += line + "\n";
                if (line.find(text) != std::string::npos) return line;
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd d{errors, POLLIN, 0};
            if (left.count() <= 0 || poll(&d, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[512];
            const ssize_t got = read(errors, buffer, sizeof buffer);
            if (got <= 0) return "";
            pending.append(buffer, static_cast<size_t>(got));
        }
    }

    int port() {
        const std::string line = lineWith("listening on");
        const auto at = line.rfind("port ");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 5);
    }

    // Stops it with the signal; its exit status, or 128 + signal.
    int stop(int signalNumber) {
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t child = -1;
    int errors = -1;
    std::string pending;
    std::string all;  // the lines read so far
};

// A connection to the loopback port; -1 when refused.
int connectTo(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool sendAll(int s, const std::string& bytes) {
    return send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void job(int port, const std::string& bytes) {
    const int s = connectTo(port);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(sendAll(s, bytes));
    close(s);
}

std::string pdfText(const std::string& pdf) {
    return Scratch::run("pdftotext -layout " + Scratch::quoted(pdf) + " -").out;
}

class Listening : public testing::Test {
protected:
    void SetUp() override {
        if (!Scratch::toolAvailable("pdftotext") || !Scratch::toolAvailable("pdfinfo")) {
            GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are needed";
        }
    }
    Scratch::Directory dir;
};

TEST_F(Listening, ConnectionsAreOneContinuousFeedWrittenAfterEachJob) {
    const std::string pdf = dir.file("pages.pdf");
    Listener prnview({"--listen", "127.0.0.1:0", "-o", pdf});
    const int port = prnview.port();
    ASSERT_GT(port, 0) << prnview.all;

    job(port, "ONE");
    ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), 1);
    EXPECT_NE(pdfText(pdf).find("ONE"), std::string::npos);

    // The second job goes on where the paper and the head stood: the same line, then a new sheet.
    job(port, "TWO\r\n\fTHREE\x1bo\r\n");
    ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), 2);
    const std::string text = pdfText(pdf);
    EXPECT_NE(text.find("ONETWO"), std::string::npos) << text;
    EXPECT_NE(text.find("THREE"), std::string::npos) << text;

    job(port, "MORE");  // a warning is told once, however many jobs follow
    ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    EXPECT_EQ(prnview.stop(SIGTERM), 0);
    const std::string warning = "prnview: ignored: ESC o (27 111) at offset 14\n";
    const auto first = prnview.all.find(warning);
    EXPECT_NE(first, std::string::npos) << prnview.all;
    EXPECT_EQ(prnview.all.find(warning, first + 1), std::string::npos) << prnview.all;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pages.pdf"});
}

TEST_F(Listening, AStopWritesWhatAnOpenConnectionSentAndNothingWhenNothingCame) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        const std::string pdf = dir.file("pages.pdf");
        Listener prnview({"--listen", "0", "-o", pdf});
        const int port = prnview.port();
        ASSERT_GT(port, 0) << prnview.all;
        const int s = connectTo(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(sendAll(s, "HALF A JOB\r\n"));
        // The stop comes while the connection is still open, whether or not prnview has
        // taken it or read from it yet: bytes that have arrived are printed.
        EXPECT_EQ(prnview.stop(signalNumber), 0) << prnview.all;
        close(s);
        EXPECT_NE(pdfText(pdf).find("HALF A JOB"), std::string::npos) << prnview.all;
        std::remove(pdf.c_str());

        Listener idle({"--listen", "127.0.0.1:0", "-o", pdf});
        ASSERT_GT(idle.port(), 0);
        EXPECT_EQ(idle.stop(signalNumber), 0);
        EXPECT_TRUE(dir.names().empty()) << testing::PrintToString(dir.names());
    }
}

ino_t inodeOf(const std::string& path) {
    struct stat file {};
    return stat(path.c_str(), &file) == 0 ? file.st_ino : 0;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// One sheet of a job under its number: the numbers bring new glyphs, job after job.
std::string sheetOfJob(int number) {
    return "JOB " + std::to_string(number) + "\r\nNow is the Time for all Good Men\r\n\f";
}

// A printer left running writes its output once and then appends each job to it: what was
// there stays as it was, in the same file, and the jobs share their fonts (the smooth type's:
// the dots are a font of each PDF's own). A file taken away or changed by someone else is
// written whole again.
TEST_F(Listening, EachJobIsAppendedToTheOutputAndTheJobsShareTheirFonts) {
    if (!Scratch::toolAvailable("qpdf")) GTEST_SKIP() << "qpdf is needed to check the document's structure";
    const std::string pdf = dir.file("pages.pdf");
    Listener prnview({"--listen", "127.0.0.1:0", "--font", "-o", pdf});
    const int port = prnview.port();
    ASSERT_GT(port, 0) << prnview.all;
    constexpr int jobs = 14;
    std::string before;
    ino_t inode = 0;
    for (int number = 1; number <= jobs; ++number) {
        job(port, sheetOfJob(number));
        ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
        const std::string after = Scratch::readFile(pdf);
        if (number > 1) {
            EXPECT_EQ(after.compare(0, before.size(), before), 0) << "job " << number << " rewrote what was there";
            EXPECT_EQ(inodeOf(pdf), inode) << "job " << number << " put another file in place";
        }
        before = after;
        inode = inodeOf(pdf);
    }
    // Every job's font holds the printable ASCII of the type met, so that they are the same.
    EXPECT_EQ(occurrences(before, "/FontFile2"), 1u) << "a font for every job";
    const Scratch::Result check = Scratch::run("qpdf --check " + Scratch::quoted(pdf));
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    std::remove(pdf.c_str());
    job(port, sheetOfJob(jobs + 1));
    ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), jobs + 1) << "a file taken away comes back whole";
    Scratch::writeFile(pdf, {'%', 'P', 'D', 'F'});
    job(port, sheetOfJob(jobs + 2));
    ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), jobs + 2) << "a file changed by another is written whole";
    EXPECT_EQ(prnview.stop(SIGTERM), 0);
    const std::string text = pdfText(pdf);
    size_t at = 0;
    for (int number = 1; number <= jobs + 2; ++number) {
        const size_t found = text.find("JOB " + std::to_string(number) + "\n", at);
        EXPECT_NE(found, std::string::npos) << "job " << number << " in its place: " << text;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"pages.pdf"});
}

// Jobs of one line each print on the same sheet, which every writing shows again: what the
// updates replace is let go of, so the output stays near the size of its pages.
TEST_F(Listening, JobsOnOneSheetKeepTheOutputNearTheSizeOfItsPages) {
    if (!Scratch::toolAvailable("qpdf")) GTEST_SKIP() << "qpdf is needed to rewrite the document";
    const std::string pdf = dir.file("pages.pdf");
    Listener prnview({"--listen", "127.0.0.1:0", "-o", pdf});
    const int port = prnview.port();
    ASSERT_GT(port, 0) << prnview.all;
    for (int number = 1; number <= 150; ++number) {
        job(port, "LINE " + std::to_string(number) + " Now is the Time for all Good Men\r\n");
        ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
    }
    EXPECT_EQ(prnview.stop(SIGTERM), 0);
    // qpdf writes the document anew, with only what it refers to.
    const std::string compact = dir.file("compact.pdf");
    const Scratch::Result rewrite = Scratch::run("qpdf " + Scratch::quoted(pdf) + " " + Scratch::quoted(compact));
    ASSERT_EQ(rewrite.status, 0) << rewrite.err;
    const size_t size = Scratch::readFile(pdf).size();
    const size_t pages = Scratch::readFile(compact).size();
    EXPECT_LE(size, pages * 5 / 2) << size << " bytes for pages of " << pages;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), 3);
    EXPECT_EQ(occurrences(pdfText(pdf), "Good"), 150u) << "every line once";
}

// With "%j" in the name, each job has files of its own, with the sheets it printed on, the
// one it went on with included; each is written once, and those of the jobs before stay.
TEST_F(Listening, WithJInTheNameEachJobHasFilesOfItsOwn) {
    const struct {
        const char* output;
        std::vector<std::string> afterTwo;
        std::vector<std::string> afterThree;
    } cases[] = {
        {"job-%j.pdf", {"job-1.pdf", "job-2.pdf"}, {"job-1.pdf", "job-2.pdf", "job-3.pdf"}},
        {"job-%j-%d.png",
         {"job-1-1.png", "job-2-1.png", "job-2-2.png"},
         {"job-1-1.png", "job-2-1.png", "job-2-2.png", "job-3-1.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        Scratch::Directory folder;
        Listener prnview({"--listen", "127.0.0.1:0", "-o", folder.file(c.output)});
        const int port = prnview.port();
        ASSERT_GT(port, 0) << prnview.all;
        job(port, "ONE");
        ASSERT_NE(prnview.lineWith("wrote"), "") << prnview.all;
        const std::string first = folder.file(c.afterTwo[0]);
        const ino_t firstInode = inodeOf(first);
        job(port, "TWO\r\n\fTHREE\r\n");
        EXPECT_NE(prnview.lineWith("wrote"), "") << prnview.all;
        EXPECT_EQ(folder.names(), c.afterTwo);
        job(port, "FOUR\f");
        EXPECT_NE(prnview.lineWith("wrote"), "") << prnview.all;
        EXPECT_EQ(prnview.stop(SIGTERM), 0);
        EXPECT_EQ(folder.names(), c.afterThree);
        EXPECT_EQ(inodeOf(first), firstInode) << "the first job's file was written again";
        if (std::string(c.output).find(".pdf") == std::string::npos) continue;
        EXPECT_EQ(pdfText(first).find("TWO"), std::string::npos);
        EXPECT_EQ(Scratch::pdfPageCount(folder.file("job-2.pdf")), 2);
        const std::string second = pdfText(folder.file("job-2.pdf"));
        EXPECT_NE(second.find("ONETWO"), std::string::npos) << second;
        EXPECT_NE(second.find("THREE"), std::string::npos) << second;
        const std::string third = pdfText(folder.file("job-3.pdf"));
        EXPECT_NE(third.find("THREE"), std::string::npos) << third;
        EXPECT_NE(third.find("FOUR"), std::string::npos) << third;
        EXPECT_EQ(third.find("ONE"), std::string::npos) << third;
    }
}

// A stop while jobs wait their turn: each of them gets its files too.
TEST_F(Listening, AStopWritesTheFilesOfEveryJobThatWaited) {
    Listener prnview({"--listen", "127.0.0.1:0", "-o", dir.file("job-%j.pdf")});
    const int port = prnview.port();
    ASSERT_GT(port, 0) << prnview.all;
    const int inHand = connectTo(port);
    ASSERT_TRUE(sendAll(inHand, "IN HAND\r\n"));
    ASSERT_NE(prnview.lineWith("wrote"), "") << "written once the bytes stop: " << prnview.all;
    job(port, "SECOND\r\n");
    job(port, "THIRD\r\n");
    EXPECT_EQ(prnview.stop(SIGTERM), 0);
    close(inHand);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"job-1.pdf", "job-2.pdf", "job-3.pdf"})) << prnview.all;
    EXPECT_NE(pdfText(dir.file("job-2.pdf")).find("SECOND"), std::string::npos);
    EXPECT_NE(pdfText(dir.file("job-3.pdf")).find("THIRD"), std::string::npos);
}

// The output's name is told after each job as text, whatever bytes it holds.
TEST_F(Listening, TheOutputNameIsToldAsText) {
    const std::string pdf = dir.file("pages\x1b[31m\x1b]0;PWNED\x07.pdf");
    Listener prnview({"--listen", "127.0.0.1:0", "-o", pdf});
    const int port = prnview.port();
    ASSERT_GT(port, 0) << prnview.all;
    job(port, "ONE\r\n");
    const std::string wrote = prnview.lineWith("wrote");
    EXPECT_NE(wrote.find("pages\\e[31m\\e]0;PWNED\\x07.pdf"), std::string::npos) << wrote;
    EXPECT_EQ(prnview.stop(SIGTERM), 0);
    EXPECT_EQ(prnview.all.find_first_of("\x1b\x07"), std::string::npos) << prnview.all;
    EXPECT_EQ(Scratch::pdfPageCount(pdf), 1);
}

TEST_F(Listening, APortInUseIsReported) {
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    const Scratch::Result r = Scratch::run(std::string(PRNVIEW_BINARY) + " --listen 127.0.0.1:" + port + " -o " +
                                           Scratch::quoted(dir.file("pages.pdf")));
    close(taken);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << r.err;
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace

namespace {

// A free loopback port, for a server started in this process.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Whether the server closed the connection within the milliseconds.
bool closedWithin(int s, int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd d{s, POLLIN, 0};
        if (left <= 0 || poll(&d, 1, static_cast<int>(left)) <= 0) return false;
        char sink[64];
        if (recv(s, sink, sizeof sink, 0) <= 0) return true;
    }
}

}  // namespace

// The faults are the running printer's state: a front panel that changes them while a job is
// held (on line, paper loaded) is obeyed at once, without a byte or a connection to wake it.
TEST_F(Listening, FaultsChangedWhileAJobIsHeldTakeEffectAtOnce) {
    const std::string pdf = dir.file("pages.pdf");
    const std::string port = std::to_string(freePort());
    const char* const argv[] = {"prnview", "--listen", port.c_str(), "-o", pdf.c_str(), "--offline"};
    Options::Settings settings;
    ASSERT_EQ(Options::parse(6, argv, settings), "");
    PrinterFaults::Live faults(settings.faults);
    int status = -1;
    // Stopped as prnview is, with SIGTERM to the thread it runs in, however the test ends.
    struct Server {
        std::thread thread;
        void stop() {
            if (!thread.joinable()) return;
            pthread_kill(thread.native_handle(), SIGTERM);
            thread.join();
        }
        ~Server() { stop(); }
    } server{std::thread([&] { status = PrintServer::run(settings, faults); })};
    int s = -1;
    for (int tries = 0; tries < 200 && (s = connectTo(std::stoi(port))) < 0; ++tries) usleep(10 * 1000);
    ASSERT_GE(s, 0);

    ASSERT_TRUE(sendAll(s, "HELD\r\n"));
    shutdown(s, SHUT_WR);
    EXPECT_FALSE(closedWithin(s, 300)) << "off line, the job is held";
    PrinterFaults::setOffline(faults, false);
    EXPECT_TRUE(closedWithin(s, 1000)) << "on line again, the job is taken";
    close(s);

    PrinterFaults::setPaperOutAfter(faults, 1);
    s = connectTo(std::stoi(port));
    ASSERT_TRUE(sendAll(s, "ONE LINE\r\nAFTER THE PAPER RAN OUT\r\n"));
    shutdown(s, SHUT_WR);
    EXPECT_FALSE(closedWithin(s, 300)) << "out of paper after a line, the job is held";
    PrinterFaults::loadPaper(faults);
    EXPECT_TRUE(closedWithin(s, 1000)) << "with paper loaded, the rest is taken";
    close(s);

    PrinterFaults::setPaperOutAfter(faults, -1);
    PrinterFaults::runOutOfPaper(faults);
    PrinterFaults::setCps(faults, 5);
    const PrinterFaults::Faults now = PrinterFaults::now(faults);
    EXPECT_FALSE(now.offline);
    EXPECT_EQ(now.paperOutAfter, -1);
    EXPECT_EQ(now.cps, 5);
    s = connectTo(std::stoi(port));
    ASSERT_TRUE(sendAll(s, "SLOWLY, AND AFTER THE PAPER CAME BACK\r\n"));
    shutdown(s, SHUT_WR);
    EXPECT_FALSE(closedWithin(s, 300)) << "run out by hand, the paper stays out";
    PrinterFaults::loadPaper(faults);
    EXPECT_FALSE(closedWithin(s, 700)) << "40 bytes at 5 a second";
    PrinterFaults::setCps(faults, 0);
    EXPECT_TRUE(closedWithin(s, 1000)) << "fast again, the rest is taken at once";
    close(s);

    server.stop();
    EXPECT_EQ(status, 0);
    const std::string text = pdfText(pdf);
    EXPECT_LT(text.find("HELD"), text.find("ONE LINE")) << text;
    EXPECT_LT(text.find("ONE LINE"), text.find("AFTER THE PAPER RAN OUT")) << text;
    EXPECT_NE(text.find("SLOWLY, AND AFTER THE PAPER CAME BACK"), std::string::npos) << text;
    PageRenderer::releaseFonts();  // the server's thread drew; fontconfig is handed back here
}
