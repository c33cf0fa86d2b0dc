// The Linux host in a child process on a pseudo-terminal: raw mode and its restore, the
// ending and crash signals, SIGINT as Ctrl-Break, the Esc timeout, a resize.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "terminal_io.h"
#include "terminal_renderer.h"

namespace {

// Compared member by member because a memcmp of the whole structure would also compare padding
// bytes. The control characters are an array, so they can be compared as bytes.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A child running `body` with a pseudo-terminal as standard input and output. The child
// writes one byte to `ready` when it has started the host and drawn a first screen.
class HostChild {
public:
    // Grants and unlocks the slave side before opening it, and sets the 25 by 80 size before the
    // fork, so the child finds both in place when its body starts.
    explicit HostChild(const std::function<void(int ready)>& body) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        grantpt(master_);
        unlockpt(master_);
        const std::string slaveName = ptsname(master_);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &size);
        // The parent keeps its own slave descriptor for the life of the object. Through it the
        // settings can still be read after the child has ended, and the master does not report a
        // hang-up when the child closes its side. O_NOCTTY keeps the terminal from becoming the
        // test runner's controlling terminal.
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        // Taken before the fork, so it shows the terminal before the host can change it.
        tcgetattr(slave_, &before_);
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        // The child ends through exit(), which would flush a copy of the test's own buffered
        // output onto the pseudo-terminal.
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            close(pipeFds[0]);
            // A new session has no controlling terminal, so the open that follows, without
            // O_NOCTTY, makes the pseudo-terminal the child's own.
            setsid();
            const int tty = open(slaveName.c_str(), O_RDWR);
            dup2(tty, 0);
            // Standard error is not redirected, so messages there stay out of the output the tests
            // compare.
            dup2(tty, 1);
            // Locale and terminal type are fixed before the body starts the host, so the expected
            // sequences do not depend on the environment of whoever runs the tests.
            setenv("LC_ALL", "C.UTF-8", 1);
            setenv("TERM", "xterm-256color", 1);
            body(pipeFds[1]);
            // Reached only when a body returns without ending the process; 99 is a status no test
            // expects.
            _exit(99);
        }
        // With the parent's copy of the write end closed, a child that dies before it is ready
        // gives end of file, and waitReady() returns false at once instead of after its five
        // seconds.
        close(pipeFds[1]);
        ready_ = pipeFds[0];
    }
    ~HostChild() {
        // A child already reaped by waitStatus() must not be signalled, since its process ID may
        // belong to another process by then.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        close(ready_);
    }

    bool waitReady() {
        pollfd p{ready_, POLLIN, 0};
        char byte;
        return poll(&p, 1, 5000) == 1 && read(ready_, &byte, 1) == 1;
    }
    void send(const std::string& bytes) {
        // A failed ASSERT leaves only this method; the calling test goes on.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Everything the child wrote so far (waiting up to timeoutMs for the first byte).
    std::string output(int timeoutMs = 300) {
        // Bytes that waitStatus() put aside come first, and the exchange empties the store so that
        // they are returned once.
        std::string text = std::exchange(drained_, {});
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) == 1) {
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // After the first piece, 50 ms of silence counts as the end of the output, so a long
            // first wait does not delay every further read.
            timeoutMs = 50;
        }
        return text;
    }
    int waitStatus() {
        int status = 0;
        // 500 rounds of 10 ms give the child about five seconds. The -1 returned after that
        // satisfies neither WIFEXITED nor WIFSIGNALED, so the tests that check the status fail.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return status;
            }
            // The terminal must be read while waiting, or a child writing its last output could
            // block on a full buffer and never end. output(0) returns the older bytes before the
            // new ones, so the order is kept.
            drained_ += output(0);  // keep it for the next output() call
            usleep(10000);
        }
        return -1;
    }
    termios settingsNow() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    const termios& settingsBefore() const { return before_; }
    void resize(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        // The size is stored before the signal is sent, so a handler that asks for it gets the new
        // one.
        ioctl(master_, TIOCSWINSZ, &size);
        kill(pid_, SIGWINCH);
    }
    pid_t pid() const { return pid_; }

private:
    int master_ = -1;
    int slave_ = -1;
    int ready_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string drained_;  // read while waiting for the end, not yet returned
    termios before_{};
};

void startAndDraw(int ready) {
    Host::startHost();
    Host::setTextMode(80);
    const uint8_t text[] = {'H', 'I'};
    Host::writeCells(1, 1, text, 2, 7);
    Host::setCursorShape(Host::CursorShape::Underline);
    Host::presentScreen();
    // Sent last: once waitReady() has returned true, the calls above have all returned.
    [[maybe_unused]] const ssize_t n = write(ready, "r", 1);
}

// The renderer's reset for xterm-256color: default colours, no scroll region, its alternate
// screen left (which brings back the shell's screen and cursor), the shape and the cursor its
// description calls normal (Se, cnorm), then xterm's meta-sends-escape mode put back as it was.
const std::string restore =
    "\x1b[m\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?1049l\x1b[2 q\x1b[?12l\x1b[?25h" +
    std::string(TerminalIo::metaSendsEscapeRestore);

TEST(HostProcess, RawModeWhileRunningAndTheSettingsAsFoundAfterTheEnd) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        Host::readKey();
        Host::endProcess(7);
    });
    ASSERT_TRUE(child.waitReady());
    const termios raw = child.settingsNow();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    // Collected while the child still waits in readKey(), so it holds the start and first screen
    // without any of the ending.
    const std::string drawn = child.output();
    EXPECT_EQ(drawn.find(TerminalIo::metaSendsEscapeSave), 0u) << "the terminal's own setting saved first";
    EXPECT_EQ(drawn.find("\x1b[?1049;1036h\x1b[m\x1b[2J\x1b[HHI"), TerminalIo::metaSendsEscapeSave.size())
        << "Alt must come as Esc and the letter: the mode on with the alternate screen, cleared";
    child.send("x");
    const int status = child.waitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(sameSettings(child.settingsNow(), child.settingsBefore()));
}

// Expects a normal exit, not a death by the signal: 128 + 15 = 143 for SIGTERM, 128 + 1 = 129 for
// SIGHUP.
TEST(HostProcess, EndingSignalsRestoreTheTerminalAndExitWith128PlusTheSignal) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        HostChild child([](int ready) {
            startAndDraw(ready);
            for (;;) pause();
        });
        ASSERT_TRUE(child.waitReady());
        // Discards the first screen, so the comparison at the end sees only what the signal caused
        // to be written.
        child.output();
        kill(child.pid(), signalNumber);
        const int status = child.waitStatus();
        ASSERT_TRUE(WIFEXITED(status)) << signalNumber;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber);
        EXPECT_TRUE(sameSettings(child.settingsNow(), child.settingsBefore())) << signalNumber;
        EXPECT_EQ(child.output(), restore) << "nothing but the restore is written";
    }
}

TEST(HostProcess, ACrashRestoresTheTerminalAndDiesByTheSignal) {
    for (int signalNumber : {SIGSEGV, SIGABRT}) {
        HostChild child([signalNumber](int ready) {
            startAndDraw(ready);
            usleep(100000);
            raise(signalNumber);
            for (;;) pause();
        });
        ASSERT_TRUE(child.waitReady());
        const int status = child.waitStatus();
        // Unlike the ending signals, a crash must still show as a death by that signal to the
        // parent.
        ASSERT_TRUE(WIFSIGNALED(status)) << signalNumber;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        EXPECT_TRUE(sameSettings(child.settingsNow(), child.settingsBefore()));
    }
}

TEST(HostProcess, SigintIsCtrlBreakAtOnceWhileAKeyIsAwaited) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        const Host::Key key = Host::readKey();
        // The child's result can reach the parent only as an exit status: 42 means the expected
        // key came, 1 that another did.
        Host::endProcess(key == Host::Key::named(Host::NamedKey::CtrlBreak) ? 42 : 1);
    });
    ASSERT_TRUE(child.waitReady());
    // The ready byte is sent before the child calls readKey(); the pause gives it time to be
    // waiting there.
    usleep(50000);
    kill(child.pid(), SIGINT);
    const int status = child.waitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(HostProcess, SigintWhileBusyIsTheNextKey) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        usleep(300000);  // busy: the signal comes now
        const bool waiting = Host::keyWaiting();
        const Host::Key key = Host::readKey();
        Host::endProcess(waiting && key == Host::Key::named(Host::NamedKey::CtrlBreak) ? 42 : 1);
    });
    ASSERT_TRUE(child.waitReady());
    kill(child.pid(), SIGINT);
    const int status = child.waitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(HostProcess, EscAloneIsEscAfterTheTimeoutAndASequenceIsOneKey) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        const Host::Key first = Host::readKey();
        const auto started = std::chrono::steady_clock::now();
        const Host::Key second = Host::readKey();
        const auto waited = std::chrono::steady_clock::now() - started;
        const bool ok = first == Host::Key::named(Host::NamedKey::Up) && second == Host::Key::of(27) &&
                        waited < std::chrono::milliseconds(1000);
        Host::endProcess(ok ? 42 : 1);
    });
    ASSERT_TRUE(child.waitReady());
    // Four bytes in one write: the first three are the Up key, the last is an Esc with nothing
    // after it, which only the timeout can settle.
    child.send("\x1b[A\x1b");
    const int status = child.waitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(HostProcess, AResizeRedrawsTheScreenFromTheModel) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        Host::readKey();
        Host::endProcess(0);
    });
    ASSERT_TRUE(child.waitReady());
    child.output();
    child.resize(30, 100);
    const std::string redraw = child.output(1000);
    // rfind with position 0 tests for a prefix. The child draws nothing itself after the resize;
    // it is sitting in readKey().
    EXPECT_EQ(redraw.rfind("\x1b[r\x1b[2JHI", 0), 0u) << "the scroll region reset, one erase" << redraw;
    child.send("x");
    child.waitStatus();
}

TEST(HostProcess, TheEndLeavesTheCursorVisibleInItsDefaultShape) {
    HostChild child([](int ready) {
        startAndDraw(ready);
        Host::readKey();
        // No presentScreen() follows, yet the position's sequence must appear in the output before
        // the restore.
        Host::setCursorPosition(5, 3);
        Host::endProcess(0);
    });
    ASSERT_TRUE(child.waitReady());
    child.output();
    child.send("x");
    child.waitStatus();
    const std::string last = child.output();
    EXPECT_TRUE(last.ends_with(restore)) << last;
    EXPECT_NE(last.find("\x1b[5;3H"), std::string::npos) << "the cursor placed where the program left it";
}

// Keys sent in parts with gaps between; the child reads `count` keys and ends with a status
// that says whether they were `expected`.
int keysAfterGaps(const char* escdelay, const std::vector<std::pair<std::string, int>>& partsAndGapsMs,
                  const std::vector<Host::Key>& expected) {
    HostChild child([escdelay, expected](int ready) {
        // Set in the child alone and before the host starts, so one case's delay does not carry
        // over to the next.
        if (escdelay != nullptr) setenv("ESCDELAY", escdelay, 1);
        startAndDraw(ready);
        bool same = true;
        // The first mismatch stops the reading, and the child ends with 1. If too few keys arrive,
        // it stays in readKey() until waitStatus() gives up, and the result is -1.
        for (const Host::Key& want : expected) same = same && Host::readKey() == want;
        Host::endProcess(same ? 42 : 1);
    });
    if (!child.waitReady()) return -1;
    for (const auto& [part, gapMs] : partsAndGapsMs) {
        child.send(part);
        usleep(static_cast<useconds_t>(gapMs) * 1000);
    }
    const int status = child.waitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostProcess, ASequenceSplitByAGapShorterThanTheSettleTimeIsOneKey) {
    using Host::Key;
    using Host::NamedKey;
    // The default settle time survives a 200 ms split, of an arrow key and of a UTF-8 e-acute.
    EXPECT_EQ(keysAfterGaps(nullptr, {{"\x1b", 200}, {"[D", 0}, {"x", 0}}, {Key::named(NamedKey::Left), Key::of('x')}),
              42);
    // The literal is split after \xa9 because a following b would be read as another hex digit.
    // The two bytes C3 A9 must arrive as the single key 130, e-acute in code page 437, with a and
    // b intact around it.
    EXPECT_EQ(keysAfterGaps(nullptr,
                            {{"a\xc3", 200},
                             {"\xa9"
                              "b",
                              0}},
                            {Key::of('a'), Key::of(130), Key::of('b')}),
              42);
    // ESCDELAY sets it: 500 ms survives a 350 ms gap...
    EXPECT_EQ(keysAfterGaps("500", {{"\x1b[", 350}, {"A", 0}, {"x", 0}}, {Key::named(NamedKey::Up), Key::of('x')}), 42);
}

TEST(HostProcess, AGapLongerThanTheSettleTimeEndsTheSequence) {
    using Host::Key;
    using Host::NamedKey;
    // ...and 40 ms does not survive a 250 ms gap: Esc, then the rest as typed.
    EXPECT_EQ(keysAfterGaps("40", {{"\x1b", 250}, {"[D", 0}}, {Key::of(27), Key::of('['), Key::of('D')}), 42);
    // Neither half of the split character is valid UTF-8 alone, so each is expected as a key of
    // its own, OtherKey.
    EXPECT_EQ(keysAfterGaps("40", {{"\xc3", 250}, {"\xa9", 0}},
                            {Key::named(NamedKey::OtherKey), Key::named(NamedKey::OtherKey)}),
              42);
}

}  // namespace
