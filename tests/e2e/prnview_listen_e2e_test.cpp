// korvanex printing to prnview --listen, the virtual network printer: the pages it writes
// carry the ink of what was printed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"

#ifdef PRNVIEW_BINARY  // built with prnview

namespace {

// prnview --listen on a free loopback port; the port it tells on standard error.
class VirtualPrinter {
public:
    explicit VirtualPrinter(const std::string& pdf) {
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(errors[1], 2);
            ::execl(PRNVIEW_BINARY, "prnview", "--listen", "127.0.0.1:0", "-o", pdf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(errors[1]);
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd entry{errors[0], POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(errors[0]);
        const std::size_t at = text.rfind("port ");
        if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 5);
    }
    ~VirtualPrinter() {
        if (pid_ > 0) stop();
    }
    int port() const { return port_; }
    // SIGTERM: prnview writes the pages and ends; its exit status.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int port_ = -1;
};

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

}  // namespace

TEST(PrnviewListenEndToEnd, KorvanexPrintsThroughTheNetworkOntoPagesWithInk) {
    if (::access("/usr/bin/pdftoppm", X_OK) != 0) GTEST_SKIP() << "pdftoppm (poppler-utils) is needed";
    const std::string pdf = makeCaptureFile("page.pdf");
    ::unlink(pdf.c_str());
    VirtualPrinter printer(pdf);
    ASSERT_GT(printer.port(), 0);

    PtySession s(KORVANEX_BINARY, printerAt("socket://localhost:" + std::to_string(printer.port())));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("\r" + ExpectedPrintout::walkAnswers(""));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("T\r10\r");
    ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? "));
    s.send("N\r");
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("Q\r");
    EXPECT_EQ(s.waitForExit(), 0);

    EXPECT_EQ(printer.stop(), 0);
    EXPECT_GT(inkedPixels(pdf), 1000) << "the test print's ten lines are on the page";
}

#endif
