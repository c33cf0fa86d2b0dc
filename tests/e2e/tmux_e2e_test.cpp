// The real binaries in tmux, a terminal emulator people use: terminal sizes from 20x5 to
// 132x50 (with a grow and a shrink while typing), the alternate screen and what is left on the
// shell's screen after each way out. Each test runs its own tmux server on a private socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class Tmux {
public:
    // Starts `shellCommand` in a window of the given size, without a status line.
    Tmux(int columns, int rows, const std::string& shellCommand) {
        static int count = 0;
        socket_ = "korvanex-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
        tmux_ = "tmux -L " + socket_ + " -f /dev/null";
        // The program starts once the status line is off, so that it sees the size at once.
        run(tmux_ + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
            " -e TERM=tmux-256color -e LANG=C.UTF-8 -e LPT1=/dev/null 'sleep 60'" +
            " \\; set-option -g status off \\; set-option -g remain-on-exit on \\; set-option -g window-size manual" +
            " \\; respawn-pane -k " + quoted(shellCommand));
    }
    ~Tmux() { run(tmux_ + " kill-server"); }

    void keys(const std::string& literal) { run(tmux_ + " send-keys -l " + quoted(literal)); }
    void key(const std::string& name) { run(tmux_ + " send-keys " + name); }
    void resize(int columns, int rows) {
        run(tmux_ + " resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::istringstream in(run(tmux_ + " capture-pane -p -J"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string text() const {
        std::string all;
        for (const std::string& r : rows()) all += r + "\n";
        return all;
    }
    // The cursor, counted from 0.
    std::pair<int, int> cursor() const {
        std::istringstream in(run(tmux_ + " display-message -p '#{cursor_x} #{cursor_y}'"));
        int x = -1, y = -1;
        in >> x >> y;
        return {x, y};
    }
    bool onAlternateScreen() const { return run(tmux_ + " display-message -p '#{alternate_on}'").starts_with("1"); }
    // The program the pane's shell runs: the shell's one child.
    pid_t programPid() const {
        const std::string shell = run(tmux_ + " display-message -p '#{pane_pid}'");
        const int pid = std::atoi(shell.c_str());
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        int child = 0;
        children >> child;
        return child;
    }
    std::string paneSize() const { return run(tmux_ + " display-message -p '#{pane_width}x#{pane_height}'"); }
    // What stands on the cursor's row left of the cursor.
    std::string beforeCursor() const {
        const auto [x, y] = cursor();
        const std::vector<std::string> r = rows();
        if (y < 0 || y >= static_cast<int>(r.size())) return {};
        std::string row = r[static_cast<std::size_t>(y)];
        row.resize(std::max(row.size(), static_cast<std::size_t>(x)), ' ');  // capture-pane drops trailing blanks
        return row.substr(0, static_cast<std::size_t>(x));
    }
    bool waitUntil(const std::function<bool()>& ready, int timeoutMs = 5000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool waitForText(const std::string& text, int timeoutMs = 5000) const {
        return waitUntil([&] { return this->text().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    std::string socket_;
    std::string tmux_;
};

TEST(TmuxEndToEnd, TmuxIsThere) { ASSERT_FALSE(run("tmux -V").empty()) << "tmux is needed (scripts/install-deps)"; }

// ---- Sizes -----------------------------------------------------------------------------

struct SizeCase {
    int columns, rows;
    bool noteAtStart;  // the title screen (40 x 25) does not fit
};

std::string sizeName(const ::testing::TestParamInfo<SizeCase>& info) {
    return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows);
}

class SizeEndToEnd : public ::testing::TestWithParam<SizeCase> {};

// At every size the question being asked and the cursor right after it are on the terminal;
// where the PC screen does not fit, the bottom row tells once what size shows all of it.
TEST_P(SizeEndToEnd, TheQuestionAndTheCursorAreAlwaysSeen) {
    const SizeCase c = GetParam();
    Tmux t(c.columns, c.rows, korvanex);
    ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("? "); })) << t.text();
    EXPECT_NE(t.beforeCursor().find("<RETURN>? "), std::string::npos) << t.text();
    const bool noted = t.text().find("80x25") != std::string::npos;
    EXPECT_EQ(noted, c.noteAtStart) << t.text();

    t.key("Enter");
    ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().find("BUFFER? ") != std::string::npos; })) << t.text();
    EXPECT_EQ(t.text().find("80x25"), std::string::npos) << "the note goes at the first key\n" << t.text();
    // Each entry's question (its end, where the terminal is narrower than it) before the cursor.
    for (int entry = 2; entry <= 18; ++entry) {
        const std::string previous = t.beforeCursor();
        t.key("Enter");
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor() != previous && t.beforeCursor().ends_with("? "); }))
            << "entry " << entry << "\n"
            << t.text();
        EXPECT_GE(t.beforeCursor().find_first_not_of(' '), 0u);
        EXPECT_GE(t.beforeCursor().size() - t.beforeCursor().find_first_not_of(' '), std::min(c.columns, 12) - 1u)
            << "entry " << entry << "\n"
            << t.text();
    }
    t.key("Enter");
    // The action prompt fills a 40-column row: the answer starts on the next row, and the
    // question stands on the row above the cursor (all of it from 39 columns on).
    ASSERT_TRUE(t.waitForText(c.columns >= 39 ? "TY TYPE,Q QUIT?" : "ENTER R FOR")) << t.text();
    const auto [x, y] = t.cursor();
    ASSERT_GE(y, 1);
    const std::string above = t.rows()[static_cast<std::size_t>(y - 1)];
    EXPECT_NE(above.find(c.columns >= 39 ? "QUIT?" : "ENTER R"), std::string::npos) << t.text();
    EXPECT_LE(x, 1) << t.text();
    // The question stays in sight while the answer is typed, as long as it fits with the cursor.
    t.keys("TY");
    ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("TY"); })) << t.text();
    const int row = t.cursor().second;
    ASSERT_GE(row, 1);
    EXPECT_NE(t.rows()[static_cast<std::size_t>(row - 1)].find(c.columns >= 39 ? "QUIT?" : "ENTER R"),
              std::string::npos)
        << "after TY\n"
        << t.text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SizeEndToEnd,
                         ::testing::Values(SizeCase{20, 5, true}, SizeCase{30, 10, true}, SizeCase{39, 25, true},
                                           SizeCase{40, 25, false}, SizeCase{80, 24, true}, SizeCase{80, 25, false},
                                           SizeCase{132, 50, false}),
                         sizeName);

// A line typed at a question on a terminal of any size: the cursor, as much of the typed text
// on the cursor's row as fits left of it, and the question's "?" where it fits beside them.
enum class Program : uint8_t { Korvanex, Baldrixo };

struct TypingCase {
    Program program;
    int columns, rows;
    int count;             // characters typed
    std::size_t inSight;   // of them, right before the cursor
    bool questionInSight;  // the "?" before the answer, on the cursor's row or the one above
};

std::string typingName(const ::testing::TestParamInfo<TypingCase>& info) {
    const TypingCase& c = info.param;
    const std::string program = c.program == Program::Korvanex ? "korvanex" : "baldrixo";
    return program + "_" + std::to_string(c.columns) + "x" + std::to_string(c.rows);
}

class TypingEndToEnd : public ::testing::TestWithParam<TypingCase> {};

TEST_P(TypingEndToEnd, TheCursorTheTypedTextAndTheQuestionStayInSight) {
    const TypingCase c = GetParam();
    Tmux t(c.columns, c.rows, c.program == Program::Korvanex ? korvanex : baldrixo);
    if (c.program == Program::Korvanex) {
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("? "); })) << t.text();
        t.key("Enter");
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().find("BUFFER? ") != std::string::npos; })) << t.text();
    } else {
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("? "); })) << t.text();
        t.key("Enter");
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor() == "? "; })) << "the line request\n" << t.text();
    }
    const std::string typed =
        std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789").substr(0, c.count);
    t.keys(typed);
    ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with(typed.back()); })) << t.text();
    const std::string before = t.beforeCursor();
    EXPECT_TRUE(before.ends_with(typed.substr(typed.size() - c.inSight))) << "[" << before << "]\n" << t.text();
    const int y = t.cursor().second;
    const std::vector<std::string> rows = t.rows();
    ASSERT_LT(static_cast<std::size_t>(y), rows.size());
    const auto at = static_cast<std::size_t>(y);
    const std::string beside = (at > 0 ? rows[at - 1] : "") + "\n" + rows[at];
    EXPECT_EQ(beside.find("? " + typed.substr(0, 1)) != std::string::npos, c.questionInSight) << t.text();
}

// baldrixo's line request wraps 60 characters on a 40-column screen as 38 and 22; korvanex's
// first command question leaves 12 columns of its row, so 20 characters go on as 12 and 8.
INSTANTIATE_TEST_SUITE_P(Sizes, TypingEndToEnd,
                         ::testing::Values(TypingCase{Program::Baldrixo, 20, 5, 60, 19, false},
                                           TypingCase{Program::Baldrixo, 30, 10, 60, 22, true},
                                           TypingCase{Program::Baldrixo, 39, 25, 60, 22, true},
                                           TypingCase{Program::Baldrixo, 40, 25, 60, 22, true},
                                           TypingCase{Program::Baldrixo, 80, 24, 60, 60, true},
                                           TypingCase{Program::Baldrixo, 132, 50, 60, 60, true},
                                           TypingCase{Program::Korvanex, 20, 5, 20, 8, false},
                                           TypingCase{Program::Korvanex, 30, 10, 20, 8, true},
                                           TypingCase{Program::Korvanex, 39, 25, 20, 8, true},
                                           TypingCase{Program::Korvanex, 40, 25, 20, 8, true},
                                           TypingCase{Program::Korvanex, 80, 24, 20, 8, true}),
                         typingName);

// On 80 x 24, the key line of row 25 shows once Ctrl-T switches it on.
TEST(TmuxEndToEnd, TheKeyLineShowsOnEightyByTwentyFour) {
    Tmux t(80, 24, korvanex);
    ASSERT_TRUE(t.waitForText("PRESS <RETURN>?"));
    t.key("C-t");
    ASSERT_TRUE(t.waitUntil([&] { return t.text().find("1       2       3       4       5") != std::string::npos; }))
        << t.text();
    EXPECT_TRUE(t.beforeCursor().ends_with("<RETURN>? ")) << t.text();
}

// Typing a long typewriter line while the terminal shrinks and grows: the end of the line and
// the cursor after it stay in sight, and 80 columns or more show the whole line.
TEST(TmuxEndToEnd, TypingWhileTheTerminalGrowsAndShrinks) {
    struct Step {
        int columns, rows;
    };
    // Started at 80 x 25, the program keeps an 80-column screen throughout.
    const Step steps[] = {{80, 25}, {40, 25}, {20, 5}, {132, 50}, {30, 10}, {80, 25}};
    Tmux t(steps[0].columns, steps[0].rows, baldrixo);
    ASSERT_TRUE(t.waitForText("--ELSE PRESS <ENTER>?"));
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("NOW TYPE YOUR LINE"));
    std::string typed;
    for (const Step& step : steps) {
        t.resize(step.columns, step.rows);
        const std::string size = std::to_string(step.columns) + "x" + std::to_string(step.rows);
        ASSERT_TRUE(t.waitUntil([&] { return t.paneSize().starts_with(size); })) << t.paneSize();
        for (int i = 0; i < 12; ++i) typed += static_cast<char>('A' + (typed.size() % 26));
        t.keys(typed.substr(typed.size() - 12));
        const std::string last = typed.substr(typed.size() - 8);
        EXPECT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with(last); }))
            << size << ": the end of the typed line before the cursor\n"
            << t.text();
        if (step.columns >= 80) {
            EXPECT_TRUE(t.waitForText("? " + typed)) << size << "\n" << t.text();
        }
    }
}

// ---- The end of the run ------------------------------------------------------------------

// The shell's screen before the run, the program on the alternate screen, and after the end
// the shell's screen back with the next output at the start of a line.
std::string aroundTheRun(const std::string& program, const std::string& environment = "") {
    return "printf 'SHELL BEFORE\\n'; " + environment + " " + program + "; printf 'AFTER\\n'; sleep 60";
}

TEST(TmuxEndToEnd, TheRunUsesTheAlternateScreenAndTheShellScreenComesBack) {
    Tmux t(80, 25, aroundTheRun(baldrixo));
    ASSERT_TRUE(t.waitForText("--ELSE PRESS <ENTER>?"));
    EXPECT_TRUE(t.onAlternateScreen());
    EXPECT_EQ(t.text().find("SHELL BEFORE"), std::string::npos);
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("NOW TYPE YOUR LINE"));
    t.keys("QUIT");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("AFTER")) << t.text();
    EXPECT_FALSE(t.onAlternateScreen());
    EXPECT_EQ(t.rows()[0], "SHELL BEFORE");
    EXPECT_EQ(t.rows()[1], "AFTER") << "at the start of the line after the command\n" << t.text();
}

TEST(TmuxEndToEnd, TheReportAndItsCauseStayOnTheShellScreen) {
    Tmux t(80, 25, aroundTheRun(korvanex, "LPT1=/dev/full"));
    ASSERT_TRUE(t.waitForText("PRESS <RETURN>?"));
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("1. CLEAR PRINTER BUFFER?"));
    t.keys("Y");
    t.key("Enter");
    ASSERT_TRUE(t.waitForText("Hit any key to return to system")) << t.text();
    EXPECT_NE(t.text().find("Out of paper in module KORVANEX"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the key wait's pause
    t.keys("x");
    ASSERT_TRUE(t.waitForText("AFTER")) << t.text();
    const std::vector<std::string> rows = t.rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "SHELL BEFORE");
    const std::string message = rows[1];  // one line, wider than the terminal, joined again
    EXPECT_TRUE(message.starts_with("korvanex: Out of paper in module KORVANEX at address ")) << t.text();
    EXPECT_TRUE(message.ends_with(" (LPT1=/dev/full: no space left on device)")) << t.text();
    EXPECT_EQ(rows[2], "AFTER") << t.text();
}

TEST(TmuxEndToEnd, BreakAndEndingSignalsLeaveTheShellAtTheStartOfALine) {
    struct Way {
        const char* name;
        int signalNumber;  // 0: Ctrl-C typed
        const char* left;  // the line the run leaves on the shell's screen, if any
    };
    const Way ways[] = {{"Ctrl-C", 0, "baldrixo: *Break*"}, {"SIGTERM", SIGTERM, nullptr}, {"SIGHUP", SIGHUP, nullptr}};
    for (const Way& way : ways) {
        Tmux t(80, 25, aroundTheRun(baldrixo));
        ASSERT_TRUE(t.waitForText("--ELSE PRESS <ENTER>?")) << way.name;
        t.keys("12");
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("? 12"); })) << way.name;
        if (way.signalNumber == 0) {
            t.key("C-c");
            ASSERT_TRUE(t.waitForText("Hit any key to return to system")) << t.text();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the key wait's pause
            t.keys("x");
        } else {
            const pid_t program = t.programPid();
            ASSERT_GT(program, 0) << way.name;
            ::kill(program, way.signalNumber);
        }
        ASSERT_TRUE(t.waitForText("AFTER")) << way.name << "\n" << t.text();
        const std::vector<std::string> rows = t.rows();
        EXPECT_EQ(rows[0], "SHELL BEFORE") << way.name;
        std::size_t next = 1;
        if (way.left != nullptr) {
            EXPECT_EQ(rows[next++], way.left) << way.name << "\n" << t.text();
        }
        EXPECT_EQ(rows[next], "AFTER") << way.name << "\n" << t.text();
        EXPECT_FALSE(t.onAlternateScreen()) << way.name;
    }
}

}  // namespace

namespace {

// Without an alternate screen (vt100), the program's screen stays after the end, and the shell
// still goes on at the start of a line, whichever way the program ends.
TEST(TmuxEndToEnd, WithoutAnAlternateScreenTheShellGoesOnAtTheStartOfALine) {
    for (int signalNumber : {0, SIGTERM, SIGHUP}) {
        Tmux t(80, 25, aroundTheRun(baldrixo, "TERM=vt100"));
        ASSERT_TRUE(t.waitForText("--ELSE PRESS <ENTER>?")) << signalNumber;
        EXPECT_FALSE(t.onAlternateScreen());
        t.keys("12");
        ASSERT_TRUE(t.waitUntil([&] { return t.beforeCursor().ends_with("? 12"); })) << signalNumber;
        if (signalNumber == 0) {
            t.key("Enter");
            ASSERT_TRUE(t.waitForText("NOW TYPE YOUR LINE"));
            t.keys("QUIT");
            t.key("Enter");
        } else {
            const pid_t program = t.programPid();
            ASSERT_GT(program, 0);
            ::kill(program, signalNumber);
        }
        ASSERT_TRUE(t.waitForText("AFTER")) << signalNumber << "\n" << t.text();
        bool atLineStart = false;
        for (const std::string& row : t.rows()) atLineStart = atLineStart || row.starts_with("AFTER");
        EXPECT_TRUE(atLineStart) << signalNumber << "\n" << t.text();
    }
}

}  // namespace
