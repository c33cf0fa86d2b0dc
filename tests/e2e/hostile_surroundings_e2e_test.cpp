// The real programs started as an operator might: standard streams closed, any signal that
// ends a process, a file size limit under the capture file, a terminal description that is
// no file. Each ends (or runs) as it should, with the terminal as found.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

namespace fs = std::filesystem;

// The program started by the shell with `redirections` (and any `before` commands).
PtySession throughShell(const std::string& binary, const std::string& redirections, PtyOptions options = {},
                        const std::string& before = "") {
    options.arguments = {"-c", before + "exec \"$0\" " + redirections, binary};
    return PtySession("/bin/sh", options);
}

TEST(ClosedStandardStreams, AClosedInputIsInputThatHasRunOut) {
    for (const auto& [binary, width] : {std::pair{KORVANEX_BINARY, 40}, std::pair{BALDRIXO_BINARY, 80}}) {
        PtySession s = throughShell(binary, "<&-");
        EXPECT_EQ(s.waitForExit(5000), 62) << binary << " did not end: it waits on its own descriptor";
        EXPECT_NE(lastScreenShown(s, width).find("Input past end in module "), std::string::npos) << s.screenText();
        expectTerminalRestored(s);
    }
}

TEST(ClosedStandardStreams, ClosedInputAndOutputNeitherHangNorEcho) {
    for (const std::string redirections : {"<&- >&-", "<&- >&- 2>&-", ">&- 2>&- </dev/null"}) {
        PtySession s = throughShell(KORVANEX_BINARY, redirections);
        EXPECT_EQ(s.waitForExit(5000), 62) << redirections;
        EXPECT_EQ(s.output().find("ZENTAVOR"), std::string::npos) << redirections << ": the screen went somewhere";
    }
    // A closed output alone: the keys still work, the screen goes nowhere.
    PtySession s = throughShell(BALDRIXO_BINARY, ">&-");
    ::usleep(300 * 1000);
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(5000), 0);
    EXPECT_EQ(s.output().find("ELSE PRESS"), std::string::npos);
    expectTerminalRestored(s);
}

// Ending signals that are not TERM or HUP (those have their own cases in the exit paths).
std::vector<int> otherEndingSignals() {
    return {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,      SIGXCPU,
            SIGPWR,  SIGSTKFLT, SIGIO,   SIGRTMIN,  SIGRTMIN + 7, SIGRTMAX};
}

class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, ClosesThePrinterRestoresTheTerminalAndEndsWith128PlusTheSignal) {
    const int signal = GetParam();
    PrinterTerminal printer;
    PtySession s(KORVANEX_BINARY, printerAt(printer.path()));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("\rY\r");
    ASSERT_TRUE(s.waitForText("   2. INITIALIZE (RESET) PRINTER? "));
    s.signal(signal);
    EXPECT_EQ(s.waitForExit(5000), 128 + signal);
    EXPECT_EQ(printer.received(), "\x18");
    EXPECT_TRUE(printer.settingsRestored());
    expectTerminalRestored(s);
}

std::string signalName(const ::testing::TestParamInfo<int>& info) {
    if (info.param >= SIGRTMIN) return "RealTime" + std::to_string(info.param - SIGRTMIN);
    return sigabbrev_np(info.param);
}

INSTANTIATE_TEST_SUITE_P(Korvanex, EndingSignal, ::testing::ValuesIn(otherEndingSignals()), signalName);

TEST(EndingSignalTypewriter, TheTypewriterEndsTheSameWay) {
    PtySession s(BALDRIXO_BINARY);
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    s.send("ab");
    ASSERT_TRUE(s.waitForText("? ab"));
    s.signal(SIGUSR1);
    EXPECT_EQ(s.waitForExit(5000), 128 + SIGUSR1);
    expectTerminalRestored(s);
}

TEST(FileSizeLimit, ACaptureFileAtTheLimitIsAPrinterErrorWithItsReport) {
    // The file is already at the limit (one 1024-byte block in any shell's unit or two of 512).
    const std::string capture = makeCaptureFile();
    const std::string before(1024, '~');
    std::ofstream(capture, std::ios::binary) << before;
    PtySession s = throughShell(KORVANEX_BINARY, "", printerAt(capture), "ulimit -f 1 || exit 99; ");
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("\rY\r");
    pressKeyAtTheKeyWait(s, "x");
    EXPECT_NE(pcScreenText(s).find("Out of paper in module KORVANEX at address "), std::string::npos) << s.screenText();
    EXPECT_EQ(s.waitForExit(5000), 27);
    EXPECT_EQ(readFileBytes(capture), before);
    expectTerminalRestored(s);
}

// A private terminfo directory whose entry for the terminal is a hostile file.
struct HostileTerminfo {
    fs::path root;
    explicit HostileTerminfo(const std::string& kind) {
        char pattern[] = "/tmp/hostile-terminfo-XXXXXX";
        root = ::mkdtemp(pattern);
        fs::create_directories(root / "x");
        const fs::path entry = root / "x" / "xterm-256color";
        if (kind == "zero") fs::create_symlink("/dev/zero", entry);
        if (kind == "fifo") ::mkfifo(entry.c_str(), 0600);
        if (kind == "huge") std::ofstream(entry, std::ios::binary) << std::string(10 << 20, '\x1a');
    }
    ~HostileTerminfo() { fs::remove_all(root); }
};

TEST(HostileTerminfo, ABadEntryIsIgnoredLikeAMissingOne) {
    for (const std::string kind : {"zero", "fifo", "huge"}) {
        HostileTerminfo terminfo(kind);
        PtyOptions options;
        options.environment = {{"TERMINFO", terminfo.root.string()}, {"HOME", terminfo.root.string()}};
        PtySession s(BALDRIXO_BINARY, options);
        ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? ", 3000)) << kind << ": the start hangs";
        if (memoryFiguresMeaningful) {
            EXPECT_LT(statusKilobytes(s.pid(), "VmHWM"), 20000) << kind;
        }
        // The keys still work: Left arrow, then a character over the "b".
        s.send(
            "ab\x1bOD"
            "c");
        ASSERT_TRUE(s.waitForText("? ac")) << kind;
        s.send("\x15\rQUIT\r");
        EXPECT_EQ(s.waitForExit(5000), 0) << kind;
        expectTerminalRestored(s);
    }
}

}  // namespace
