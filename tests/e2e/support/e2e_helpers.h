// Shared pieces of the end-to-end tests: the screen read as the program's text rows, the
// key wait, the checks after an end, stand-in printers and the process's own figures.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "expected_printout.h"
#include "pty_session.h"

// Under AddressSanitizer freed memory sits in quarantine, so resident size says nothing
// about growth.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool memoryFiguresMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool memoryFiguresMeaningful = false;
#else
inline constexpr bool memoryFiguresMeaningful = true;
#endif
#else
inline constexpr bool memoryFiguresMeaningful = true;
#endif

// The same build runs the programs under test two to three times slower: a bound on how long
// a program takes to draw allows for it there.
inline constexpr double drawingTimeFactor = memoryFiguresMeaningful ? 1.0 : 3.0;

// Waits until the condition holds, looking every 20 ms; whether it came within timeoutMs.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The first `width` cells of every row as one string, so that wrapped lines read whole.
inline std::string pcScreenText(const PtySession& s, int width = 40) {
    std::string text;
    for (int r = 1; r <= 25; ++r) {
        std::u32string cells = s.rowCells(r).substr(0, static_cast<std::size_t>(width));
        for (char32_t c : cells) text.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    return text;
}

// The same of a screenText() snapshot; cells outside ASCII read as '?'.
inline std::string pcScreenText(const std::string& snapshot, int width = 40) {
    std::string text;
    std::size_t at = 0;
    while (at < snapshot.size()) {
        std::size_t end = snapshot.find('\n', at);
        if (end == std::string::npos) end = snapshot.size();
        int cells = 0;
        for (std::size_t i = at; i < end && cells < width; ++i) {
            const auto byte = static_cast<unsigned char>(snapshot[i]);
            if ((byte & 0xC0) == 0x80) continue;  // continuation of a multi-byte cell
            text.push_back(byte < 128 ? static_cast<char>(byte) : '?');
            ++cells;
        }
        at = end + 1;
    }
    return text;
}

// The screen before the program's end cleared it, or the screen now if nothing did.
inline std::string lastScreenShown(const PtySession& s, int width) {
    const std::string now = pcScreenText(s, width);
    if (s.screensBeforeClear().empty() || now.find_first_not_of(' ') != std::string::npos) return now;
    return pcScreenText(s.screensBeforeClear().back(), width);
}

// Types the keys one entry at a time, waiting for each prompt's "? " to appear first.
inline void answerEach(PtySession& s, const std::string& keys) {
    std::size_t from = 0;
    while (from < keys.size()) {
        const std::size_t end = keys.find('\r', from);
        const std::size_t before = s.output().size();
        s.send(keys.substr(from, end - from + 1));
        s.waitUntil([&] { return s.output().size() > before && s.output().find('?', before) != std::string::npos; },
                    3000);
        from = end + 1;
    }
}

inline std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

inline constexpr std::string_view keyWaitText = "Hit any key to return to system";

// The key wait discards keys typed during its short pause: press the key after it.
inline void pressKeyAtTheKeyWait(PtySession& s, std::string_view key) {
    ASSERT_TRUE(s.waitForText(keyWaitText));
    ::usleep(400 * 1000);
    s.send(key);
}

inline void expectTerminalRestored(const PtySession& s) {
    EXPECT_TRUE(PtySession::sameSettings(s.settings(), s.settingsAtStart())) << "terminal settings changed";
    EXPECT_TRUE(s.cursorVisible()) << "cursor left hidden";
    EXPECT_FALSE(s.onAltScreen()) << "the shell's own screen not back";
}

using ExpectedPrintout::testPrintBytes;

// ---- The process, seen from /proc -----------------------------------------------------

// The identity of a file, kept because a pseudo-terminal's path goes when its master closes.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

inline FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no file at " + path);
    return {info.st_dev, info.st_ino};
}

// Whether the process holds a descriptor on the file.
inline bool holdsDescriptorOn(pid_t pid, FileIdentity target) {
    std::error_code error;
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        struct stat held {};
        if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == target.device && held.st_ino == target.inode)
            return true;
    }
    return false;
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
inline long statusKilobytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// What the process has read so far from files and sockets, from /proc/PID/io.
inline long long bytesRead(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (in >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

// User plus system CPU time so far, from /proc/<pid>/stat; -1 when unreadable.
inline long cpuMilliseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) return -1;
    // Fields from the state (field 3) on; utime and stime are fields 14 and 15.
    std::string rest = stat.substr(afterName + 2);
    long values[13] = {};
    char state = 0;
    if (std::sscanf(rest.c_str(), "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &values[0], &values[1],
                    &values[2], &values[3], &values[4], &values[5], &values[6], &values[7], &values[8], &values[9],
                    &values[10], &values[11]) != 13)
        return -1;
    const long ticks = values[10] + values[11];
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The process and its children, as far as they have run so far.
inline long cpuMillisecondsWithChildren(pid_t pid) {
    long total = cpuMilliseconds(pid);
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) total += cpuMilliseconds(child);
    return total;
}

inline long cpuMilliseconds(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// ---- Stand-in printers -----------------------------------------------------------------

// A pseudo-terminal whose slave path is the printer; the test reads the master.
// Both ends are close-on-exec, so the program holds only what it opens itself.
class PrinterTerminal {
public:
    PrinterTerminal() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::tcgetattr(slave_, &settingsAtStart_);
        path_ = ::ptsname(master_);
    }
    ~PrinterTerminal() {
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    PrinterTerminal(const PrinterTerminal&) = delete;
    PrinterTerminal& operator=(const PrinterTerminal&) = delete;

    const std::string& path() const { return path_; }

    // Everything that has reached the printer so far; first waits up to waitMs for more.
    const std::string& received(int waitMs = 0) {
        if (waitMs > 0 && master_ >= 0) {
            pollfd entry{master_, POLLIN, 0};
            ::poll(&entry, 1, waitMs);
        }
        char chunk[4096];
        ssize_t n;
        while (master_ >= 0 && (n = ::read(master_, chunk, sizeof chunk)) > 0)
            received_.append(chunk, static_cast<std::size_t>(n));
        return received_;
    }

    // Settings equal to those of a fresh line: the program put back what its open changed.
    bool settingsRestored() const {
        termios now{};
        return ::tcgetattr(slave_, &now) == 0 && PtySession::sameSettings(now, settingsAtStart_);
    }

    // Flow control: output stopped as by the STOP character; nothing more gets through.
    void stopOutput() { ::tcflow(slave_, TCOOFF); }
    void resumeOutput() { ::tcflow(slave_, TCOON); }
    // The reader goes away: the line is hung up.
    void closeReader() {
        received();
        ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    termios settingsAtStart_{};
    std::string path_;
    std::string received_;
};

// A FIFO as printer with the test holding its read end (close-on-exec, non-blocking).
class PrinterFifo {
public:
    PrinterFifo() {
        path_ = makeCaptureFile("printer.fifo");
        std::filesystem::remove(path_);
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ < 0) throw std::runtime_error("FIFO reader failed");
    }
    ~PrinterFifo() {
        if (reader_ >= 0) ::close(reader_);
        std::filesystem::remove(path_);
    }
    PrinterFifo(const PrinterFifo&) = delete;
    PrinterFifo& operator=(const PrinterFifo&) = delete;

    const std::string& path() const { return path_; }
    int reader() const { return reader_; }

    // The smallest pipe the kernel allows, so that a writer soon has to wait; its size.
    int shrink() {
        ::fcntl(reader_, F_SETPIPE_SZ, 4096);
        return ::fcntl(reader_, F_GETPIPE_SZ);
    }
    // Bytes already in the pipe before the program writes, written by a writer that leaves.
    void prefill(const std::string& bytes) {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0 || ::write(writer, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("FIFO prefill failed");
        ::close(writer);
    }
    int bytesQueued() const {
        int queued = 0;
        ::ioctl(reader_, FIONREAD, &queued);
        return queued;
    }
    // A copy of what waits in the pipe, leaving it there (tee(2)).
    std::string peekQueued() const {
        int copy[2];
        if (::pipe2(copy, O_NONBLOCK | O_CLOEXEC) != 0) return {};
        const ssize_t n = ::tee(reader_, copy[1], static_cast<std::size_t>(bytesQueued()), SPLICE_F_NONBLOCK);
        std::string bytes(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        if (n > 0 && ::read(copy[0], bytes.data(), bytes.size()) != n) bytes.clear();
        ::close(copy[0]);
        ::close(copy[1]);
        return bytes;
    }
    void closeReader() {
        ::close(reader_);
        reader_ = -1;
    }

private:
    std::string path_;
    int reader_ = -1;
};

// ---- What reaches standard error -------------------------------------------------------

// The text with every byte outside printable ASCII as \xNN and a backslash as \\, for
// failure messages.
inline std::string visibleBytes(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            shown += "\\\\";
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {
            shown.push_back(c);
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        shown += hex;
    }
    return shown;
}

// Whether the text is one line that cannot act on a terminal: it ends with its only line
// feed, carries no other byte below 0x20 and no 0x7F, and is valid UTF-8 (no overlong form,
// surrogate or code point past U+10FFFF) without a C1 control (U+0080..U+009F).
inline ::testing::AssertionResult isOneInertLine(std::string_view line) {
    const auto failure = [&](const char* what, std::size_t at) {
        return ::testing::AssertionFailure() << what << " at byte " << at << " of \"" << visibleBytes(line) << "\"";
    };
    if (line.empty() || line.back() != '\n') return failure("no line end", line.size());
    const std::string_view text = line.substr(0, line.size() - 1);
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return failure("a control byte", i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if ((b & 0xE0) == 0xC0) {
            length = 2, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, cp = b & 0x07, least = 0x10000;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return failure("no UTF-8", i);
        if (cp <= 0x9F) return failure("a C1 control", i);
        i += length;
    }
    return ::testing::AssertionSuccess();
}
