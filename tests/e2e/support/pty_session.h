// Runs a real program in a pseudo-terminal and reads its screen with a terminal emulator.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

struct PtyOptions {
    int rows = 25;
    int columns = 80;
    // Added to (or replacing) the child's environment; TERM and the locale have defaults.
    std::vector<std::pair<std::string, std::string>> environment;
    // When set, standard input comes from this file instead of the terminal.
    std::string standardInputFile;
    // When set, the program is the child of a session leader that ignores SIGHUP and ends
    // with the program's status: a hang-up then reaches the program only as the end of its
    // input. pid() is the leader's.
    bool behindSessionLeader = false;
    // The arguments after the program's name.
    std::vector<std::string> arguments;
    // When set, standard error goes to this file instead of the terminal.
    std::string standardErrorFile;
    // When set, standard output goes to this file instead of the terminal.
    std::string standardOutputFile;
};

// Options with the printer pointed at a path.
inline PtyOptions printerAt(const std::string& path) {
    PtyOptions options;
    options.environment = {{"LPT1", path}};
    return options;
}

class PtySession {
public:
    PtySession(const std::string& program, PtyOptions options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void send(std::string_view bytes);
    // Pumps the terminal output until the predicate holds; false on timeout.
    bool waitUntil(const std::function<bool()>& ready, int timeoutMs = 5000);
    bool waitForText(std::string_view text, int timeoutMs = 5000);
    // Waits for the process to end; its exit status, 128 + signal when killed, -1 on timeout.
    int waitForExit(int timeoutMs = 10000);
    // What the ended process used, from wait4(2); zero until waitForExit has seen it end.
    const rusage& resourceUsage() const { return usage_; }

    // The emulated screen, rows and columns counted from 1.
    std::string row(int r) const;          // UTF-8, trailing blanks removed
    std::u32string rowCells(int r) const;  // one code point per cell, blank as U+0020
    std::string screenText() const;        // all rows in full, each ended by "\n"
    std::pair<int, int> cursor() const;
    // screenText() as it stood before each erase of the whole display (ESC [ 2 J), oldest
    // first: what a program showed before its end cleared the screen.
    const std::vector<std::string>& screensBeforeClear() const { return screensBeforeClear_; }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorShape() const { return cursorShape_; }
    bool altScreenUsed() const { return altScreenUsed_; }
    bool onAltScreen() const { return onAltScreen_; }

    // Terminal settings of the pseudo-terminal, now and before the program started.
    termios settings() const;
    const termios& settingsAtStart() const { return settingsAtStart_; }
    static bool sameSettings(const termios& a, const termios& b);

    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }
    void signal(int signalNumber);
    // Closes the terminal side, as when the terminal window is closed.
    void hangUp();
    void resize(int rows, int columns);

private:
    void pump(int timeoutMs);
    static int onSetTermProp(int prop, void* value, void* user);

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    bool exited_ = false;
    rusage usage_{};
    termios settingsAtStart_{};
    std::string output_;
    std::vector<std::string> screensBeforeClear_;
    bool cursorVisible_ = true;
    int cursorShape_ = 0;
    bool altScreenUsed_ = false;
    bool onAltScreen_ = false;
};

// Reads a whole file; empty when missing.
std::string readFileBytes(const std::string& path);
// A fresh empty file in a fresh temporary directory.
std::string makeCaptureFile(const std::string& name = "page.prn");
