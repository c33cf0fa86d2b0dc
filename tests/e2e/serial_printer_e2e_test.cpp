// The real programs printing to a serial line. A pseudo-terminal pair stands for the line:
// the test reads the printer's bytes on the master and sends XON and XOFF back; a look of
// its own at the slave shows the line's settings, which every way out must put back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"

namespace {

using ExpectedPrintout::walkAnswers;

// A printer on the master side: takes everything it is sent, and holds the line stopped
// (XOFF) when asked, until it sends XON.
class SerialLine {
public:
    // Opens the pair and keeps the slave open for the life of the object. So the line's settings
    // can still be read after the program has closed its own descriptor, and the master does not
    // see a hang-up at that moment.
    SerialLine() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        name_ = ptsname(master_);
        termios t{};
        tcgetattr(slave_, &t);
        t.c_oflag |= OPOST | ONLCR;  // as a login line is left: the program must undo it
        // 1200 is not the speed the way-out test asks for (19200), so a speed that was not put
        // back shows in asFound().
        cfsetospeed(&t, B1200);
        cfsetispeed(&t, B1200);
        tcsetattr(slave_, TCSANOW, &t);
        // Read back from the line, not copied from t, so the later comparison is with what the
        // terminal driver really holds.
        tcgetattr(slave_, &found_);
        // Started last: the thread uses master_, stop_, mutex_ and bytes_, which are all ready by
        // the time the constructor's body runs.
        reader_ = std::thread([this] { read(); });
    }
    ~SerialLine() {
        // The order matters: the reader must have ended before the descriptors are closed, or it
        // would poll a closed one. It notices the flag within one poll of 20 ms.
        stop_ = true;
        reader_.join();
        ::close(slave_);
        ::close(master_);
    }

    // The options are appended as they stand, so the caller writes the question mark too:
    // "?baud=19200" gives "serial:" + name_ + "?baud=19200".
    std::string lpt1(const std::string& options = "") const { return "serial:" + name_ + options; }
    std::string bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::size_t size() const { return bytes().size(); }
    // XOFF written on the master arrives as input at the slave, where the terminal driver holds
    // back output as long as IXON is set there.
    void stopOutput() { send('\x13'); }
    void resumeOutput() { send('\x11'); }
    // Settings belong to the terminal and not to a descriptor, so this look through the test's own
    // slave shows what the program has set through its own.
    termios settings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // Compares the four flag words and the output speed with those read back in the constructor.
    bool asFound() const {
        const termios t = settings();
        return t.c_iflag == found_.c_iflag && t.c_oflag == found_.c_oflag && t.c_cflag == found_.c_cflag &&
               t.c_lflag == found_.c_lflag && cfgetospeed(&t) == cfgetospeed(&found_);
    }
    // Returns true at count bytes or more, so a test that wants an exact number must compare the
    // size afterwards.
    bool waitForBytes(std::size_t count, int timeoutMs = 5000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (size() < count)
            if (std::chrono::steady_clock::now() > until) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

private:
    void send(char flowByte) {
        if (::write(master_, &flowByte, 1) != 1) throw std::runtime_error("the line took no flow control byte");
    }

    void read() {
        char buffer[4096];
        while (!stop_) {
            pollfd entry{master_, POLLIN, 0};
            // The short timeout lets the loop look at stop_ on a silent line; a timeout or an
            // error just starts the next round.
            if (::poll(&entry, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            // Locked only for the append, so a test asking for bytes() never waits for a poll.
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    termios found_{};
    // Atomic because the destructor sets it while the reader thread tests it.
    std::atomic<bool> stop_{false};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string bytes_;
};

PtyOptions printingTo(const std::string& lpt1, int deadlineMs) {
    PtyOptions options = printerAt(lpt1);
    options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(deadlineMs));
    return options;
}

// The same keys are run twice, first into a capture file and then over the line with a stop in the
// middle; the capture is the expected result.
TEST(SerialPrinterEndToEnd, AStoppedAndResumedLineGetsTheBytesOfAFileCapture) {
    const std::string session = "\r" + walkAnswers("Y") + "T\r200\rN\rQ\r";
    const std::string capture = makeCaptureFile();
    {
        // The inner scope ends this first session before its capture is read and the second one
        // starts.
        PtySession s(KORVANEX_BINARY, printerAt(capture));
        ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
        answerEach(s, session);
        ASSERT_EQ(s.waitForExit(), 0);
    }
    const std::string expected = readFileBytes(capture);

    SerialLine line;
    // The deadline of 3000 ms must be well above the time the line is held stopped below, or the
    // run would end in a timeout instead of going on.
    PtySession s(KORVANEX_BINARY, printingTo(line.lpt1(), 3000));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    // Only the walk is answered here, so that the line can be stopped at the action prompt, before
    // the test print.
    answerEach(s, "\r" + walkAnswers("Y"));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    line.stopOutput();  // the printer's buffer is full
    s.send("T\r");
    ASSERT_TRUE(s.waitForText("--ELSE JUST PRESS <RETURN>")) << s.screenText();
    s.send("200\r");
    // The screen is cleared as the test print begins; its first line follows at once.
    ASSERT_TRUE(s.waitUntil([&] { return pcScreenText(s).find("<RETURN>") == std::string::npos; })) << s.screenText();
    const std::size_t whileStopped = line.size();
    // Long against the reader's 20 ms poll, so bytes that slipped out would be counted, and short
    // against the deadline of 3000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(line.size(), whileStopped) << "bytes went out while the line was stopped";
    line.resumeOutput();
    ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 8000)) << s.screenText();
    answerEach(s, "N\rQ\r");
    EXPECT_EQ(s.waitForExit(), 0);
    // The program may be gone before the reader thread has fetched the last bytes, so its exit
    // alone does not make bytes() complete.
    ASSERT_TRUE(line.waitForBytes(expected.size()));
    EXPECT_EQ(line.bytes().size(), expected.size());
    EXPECT_TRUE(line.bytes() == expected) << "the bytes differ from the file capture";
    EXPECT_TRUE(line.asFound());
    expectTerminalRestored(s);
}

TEST(SerialPrinterEndToEnd, EveryWayOutPutsTheLineBackAsFound) {
    enum class Way { Quit, Timeout, Overflow, CtrlC, Sigterm, Sighup };
    // Each way gets a line and a program of its own, so no settings or stop carry over from the
    // one before.
    for (const Way way : {Way::Quit, Way::Timeout, Way::Overflow, Way::CtrlC, Way::Sigterm, Way::Sighup}) {
        SCOPED_TRACE(static_cast<int>(way));
        SerialLine line;
        PtySession s(BALDRIXO_BINARY, printingTo(line.lpt1("?baud=19200"), 500));
        ASSERT_TRUE(s.waitForText("--ELSE PRESS <ENTER>? "));
        // This way expects a report and status 6 and waits for no printed bytes, so the look at
        // the settings while printing belongs to the other branch.
        if (way == Way::Overflow) {
            s.send("99999\rTYPED\r");
            pressKeyAtTheKeyWait(s, "\r");
            EXPECT_EQ(s.waitForExit(), 6);
        } else {
            s.send("5\rFIRST LINE\r");
            // Five spaces of tab and the ten characters of FIRST LINE make 15. Once they have
            // arrived, the program must have set up the line, so the settings read next are those
            // it prints with.
            ASSERT_TRUE(line.waitForBytes(15));
            const termios printing = line.settings();
            EXPECT_EQ(cfgetospeed(&printing), B19200);
            // With OPOST and ONLCR left on, the driver would turn each CR LF into CR CR LF.
            EXPECT_EQ(printing.c_oflag & OPOST, 0u);
            switch (way) {
            case Way::Quit:
                s.send("\rQUIT\r");
                EXPECT_EQ(s.waitForExit(), 0);
                break;
            case Way::Timeout:
                line.stopOutput();
                ASSERT_TRUE(s.waitForText("? "));
                // The empty entry answers the tab question; the 300 characters then meet a stopped
                // line and cannot go out within the 500 ms deadline, which gives status 24.
                s.send("\r" + std::string(300, 'x') + "\r");
                pressKeyAtTheKeyWait(s, "\r");
                EXPECT_EQ(s.waitForExit(), 24);
                line.resumeOutput();
                break;
            case Way::CtrlC:
                // Ctrl-C leads to a report that waits for a key, unlike the two signals below; 130
                // is 128 + SIGINT.
                s.send("\x03");
                pressKeyAtTheKeyWait(s, "\r");
                EXPECT_EQ(s.waitForExit(), 130);
                break;
            case Way::Sigterm:
                // No key is pressed here: the program has to end by itself, with 128 + 15 = 143.
                s.signal(SIGTERM);
                EXPECT_EQ(s.waitForExit(), 128 + SIGTERM);
                break;
            case Way::Sighup:
                s.signal(SIGHUP);
                EXPECT_EQ(s.waitForExit(), 128 + SIGHUP);
                break;
            // Overflow has its own branch above and never gets here.
            default: break;
            }
        }
        // Checked after the exit, whichever way was taken.
        EXPECT_TRUE(line.asFound()) << "the line kept the program's settings";
        expectTerminalRestored(s);
    }
}

}  // namespace
