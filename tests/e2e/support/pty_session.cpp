/*
 * Runs a program on a pseudo-terminal and feeds what it writes to a libvterm emulator, so that a
 * test can ask what a user would see. The constructor opens the terminal, sets up the emulator and
 * forks the program. Output is read only in pump(), which the wait functions call in a loop, so
 * the screen stands still between waits. The emulator's replies and the bytes of send() both go to
 * the program through master_.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The lead byte's high bits give the sequence length and each later byte carries six bits: U+2500
// becomes E2 94 80.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The emulator's answers to terminal queries go back to the program.
void answerProgram(const char* bytes, size_t length, void* user) {
    // A pointer to master_, not a copy of it: after hangUp() it reads -1, the write fails and the
    // answer is dropped.
    const int fd = *static_cast<int*>(user);
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// Follows the shell's convention, so an end by SIGKILL (9) gives 137.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

int PtySession::onSetTermProp(int prop, void* value, void* user) {
    auto* self = static_cast<PtySession*>(user);
    auto* v = static_cast<VTermValue*>(value);
    switch (static_cast<VTermProp>(prop)) {
    case VTERM_PROP_CURSORVISIBLE: self->cursorVisible_ = v->boolean != 0; break;
    case VTERM_PROP_CURSORSHAPE: self->cursorShape_ = v->number; break;
    case VTERM_PROP_ALTSCREEN:
        // Stays true once the program has left the alternate screen, while onAltScreen_ follows
        // each switch.
        if (v->boolean) self->altScreenUsed_ = true;
        self->onAltScreen_ = v->boolean != 0;
        break;
    default: break;
    }
    // Zero would tell libvterm that the property was refused.
    return 1;
}

PtySession::PtySession(const std::string& program, PtyOptions options) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &settingsAtStart_);

    vt_ = vterm_new(options.rows, options.columns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, answerProgram, &master_);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and does not copy the table.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
        return PtySession::onSetTermProp(static_cast<int>(prop), value, user);
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Without a second buffer the emulator refuses the switch to the alternate screen, and
    // onSetTermProp would not hear of it.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        // Each standard stream is the terminal or the file named for it.
        const auto attach = [&](const std::string& file, int flags, int stream) {
            const int fd = file.empty() ? slave_ : ::open(file.c_str(), flags, 0600);
            ::dup2(fd, stream);
            // With a standard stream closed in the parent, open() may return 0 to 2; closing that
            // would undo the attachment.
            if (fd != slave_ && fd > 2) ::close(fd);
        };
        attach(options.standardInputFile, O_RDONLY, 0);
        attach(options.standardOutputFile, O_WRONLY | O_TRUNC | O_CREAT, 1);
        attach(options.standardErrorFile, O_WRONLY | O_TRUNC | O_CREAT, 2);
        if (slave_ > 2) ::close(slave_);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("LPT1");
        ::unsetenv("NO87");
        // Set last, so a caller can override TERM and LC_ALL or bring back a variable unset above.
        for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (options.behindSessionLeader) {
            // The grandchild goes on to execv, while the first child stays as session leader and
            // passes on its status. pid_ names the leader, so signal() reaches that process and
            // not the program.
            const pid_t child = ::fork();
            if (child > 0) {
                // A leader that never execs would keep the test's descriptors, the terminal's
                // master among them, open for as long as it lives.
                ::close_range(3, ~0U, 0);
                ::signal(SIGHUP, SIG_IGN);
                int status = 0;
                while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
                ::_exit(statusOf(status));
            }
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

PtySession::~PtySession() {
    // Once waitForExit() has reaped the process, its number may belong to another one and must not
    // be signalled.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (vt_) vterm_free(vt_);
}

// A write may take only part of the bytes, so the rest is sent again. An error, such as a closed
// master after hangUp(), ends it without a report.
void PtySession::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void PtySession::pump(int timeoutMs) {
    // After hangUp() there is nothing to read; sleeping keeps the wait loops from spinning.
    if (master_ < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    pollfd p{master_, POLLIN, 0};
    // The session holds slave_ open itself, so a program that has ended shows up here as a timeout
    // and not as a read error.
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[8192];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    const std::size_t start = output_.size();
    output_.append(buffer, static_cast<size_t>(n));
    // Fed in pieces that end where an erase of the display begins, to see the screen before it.
    constexpr std::string_view eraseDisplay = "\x1b[2J";
    std::size_t fed = start;
    // The four-byte sequence may be split between reads, so the search starts three bytes back. If
    // 100 bytes ended in its first three, it is found at 97; those bytes are already fed, but the
    // emulator has not cleared anything before the final J. A sequence that was complete earlier
    // starts at 96 or before and is not counted twice.
    for (std::size_t at = output_.find(eraseDisplay, start >= 3 ? start - 3 : 0); at != std::string::npos;
         at = output_.find(eraseDisplay, at + 1)) {
        if (at > fed) {
            vterm_input_write(vt_, output_.data() + fed, at - fed);
            fed = at;
        }
        vterm_screen_flush_damage(screen_);
        screensBeforeClear_.push_back(screenText());
    }
    // The rest begins with the last erase found, if its start was not fed before, so the clear
    // takes effect only after the screen was saved.
    vterm_input_write(vt_, output_.data() + fed, output_.size() - fed);
    vterm_screen_flush_damage(screen_);
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// timeout of 0, without reading anything.
bool PtySession::waitUntil(const std::function<bool()>& ready, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (Clock::now() >= deadline) return false;
        pump(20);
    }
    return true;
}

// Rows are joined by line breaks, so a phrase that wraps onto the next row is not found.
bool PtySession::waitForText(std::string_view text, int timeoutMs) {
    return waitUntil([&] { return screenText().find(text) != std::string::npos; }, timeoutMs);
}

// Output is read while waiting, since a program blocked on a full terminal buffer would never
// exit. Returns -1 on timeout; a later call may wait again, and after the exit it returns the
// stored status.
int PtySession::waitForExit(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited_) {
        int status = 0;
        if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
            exited_ = true;
            exitStatus_ = statusOf(status);
            break;
        }
        if (Clock::now() >= deadline) return -1;
        pump(10);
    }
    // Whatever the program wrote before it ended.
    for (int i = 0; i < 5; ++i) pump(5);
    return exitStatus_;
}

// Rows count from 1 here and from 0 in libvterm. An empty cell becomes a space, and only the first
// code point of a cell is kept, without combining marks.
std::u32string PtySession::rowCells(int r) const {
    int rows = 0, columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    std::u32string cells;
    for (int c = 0; c < columns; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
        cells.push_back(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
    }
    return cells;
}

std::string PtySession::row(int r) const {
    std::string text;
    for (char32_t cp : rowCells(r)) appendUtf8(text, cp);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Unlike row(), keeps trailing blanks, so every row spans the full width.
std::string PtySession::screenText() const {
    int rows = 0, columns = 0;
    vterm_get_size(vt_, &rows, &columns);
    std::string text;
    for (int r = 1; r <= rows; ++r) {
        for (char32_t cp : rowCells(r)) appendUtf8(text, cp);
        text += "\n";
    }
    return text;
}

// Counts from 1 like row(): the top left corner is {1, 1}.
std::pair<int, int> PtySession::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
}

termios PtySession::settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
}

// Compares the flags and control characters only; the line discipline and the separate speed
// fields are left out.
bool PtySession::sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void PtySession::signal(int signalNumber) { ::kill(pid_, signalNumber); }

// The kernel hangs up the terminal when the last master descriptor closes, so no child may keep a
// copy. The -1 turns pump() into a plain sleep and stops the destructor from closing the number
// again.
void PtySession::hangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
    // The emulator must have the new size before a later pump() feeds it what the program redraws.
    vterm_set_size(vt_, rows, columns);
    ::kill(pid_, SIGWINCH);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each call makes its own directory, so equal names do not collide. The file exists and is empty
// on return; the directory is not removed here.
std::string makeCaptureFile(const std::string& name) {
    char pattern[] = "/tmp/korvanex-e2e-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    std::string path = std::string(dir) + "/" + name;
    std::ofstream(path, std::ios::binary).flush();
    return path;
}
