/*
 * Switches a terminal into raw mode and puts it back, keeping what the restore needs in file-level
 * state. The setup functions record descriptors, the settings found and the reset bytes; the
 * restore functions take no descriptor and work from that record, where -1 means there is nothing
 * to undo. A stop and a continue may repeat, but the final restore happens once and turns later
 * stop and continue calls into no-ops.
 */
#include "terminal_io.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace TerminalIo {
namespace {

int rawFd = -1;
termios foundSettings{};
termios rawSettings{};
int resetFd = -1;
// A fixed array, so that restoring from a signal handler allocates nothing.
char resetBytes[64];
std::size_t resetLength = 0;
std::atomic<bool> restored{false};
int metaModeFd = -1;   // where the meta-sends-escape mode was switched on
int rawOutputFd = -1;  // an output terminal whose processing was switched off by itself
termios outputFoundSettings{};
termios rawOutputSettings{};

void applySettings(int fd, const termios& settings) noexcept {
    if (fd < 0) return;
    // TCSANOW applies the settings without waiting for pending output to drain.
    while (tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {}
}

void restoreMetaMode() noexcept {
    if (metaModeFd >= 0) writeAll(metaModeFd, metaSendsEscapeRestore.data(), metaSendsEscapeRestore.size());
}

void applyFoundSettings() noexcept {
    applySettings(rawFd, foundSettings);
    applySettings(rawOutputFd, outputFoundSettings);
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool enterRawMode(int inputFd) {
    termios settings{};
    if (tcgetattr(inputFd, &settings) != 0) return false;
    foundSettings = settings;
    // The break condition of a serial line keeps its meaning; everything else arrives as bytes.
    settings.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | PARMRK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Together with VTIME 0, a read blocks until one byte is there, then returns what has arrived.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    rawSettings = settings;
    // Set before the switch, with both settings already stored, so a restore that interrupts the
    // switch finds them complete.
    rawFd = inputFd;
    while (tcsetattr(inputFd, TCSADRAIN, &settings) != 0) {
        if (errno != EINTR) {
            rawFd = -1;
            return false;
        }
    }
    return true;
}

void setRestoreBytes(int outputFd, std::string_view bytes) {
    resetFd = outputFd;
    // Bytes beyond the 64 of the buffer are dropped.
    resetLength = std::min(bytes.size(), sizeof resetBytes);
    std::copy_n(bytes.data(), resetLength, resetBytes);
}

bool useMetaSendsEscape(int outputFd, const char* terminalName, bool switchOnLater) {
    // A prefix test: "xterm-256color" passes, "screen" does not.
    if (terminalName == nullptr || std::string_view(terminalName).substr(0, 5) != "xterm") return false;
    const std::string_view bytes = switchOnLater ? metaSendsEscapeSave : metaSendsEscapeOn;
    if (!writeAll(outputFd, bytes.data(), bytes.size())) return false;
    metaModeFd = outputFd;
    return true;
}

void restoreTerminal() noexcept { restoreTerminalWith(std::string_view(resetBytes, resetLength)); }

void restoreTerminalWith(std::string_view finalBytes) noexcept {
    // The exchange lets one caller through, even when a signal handler interrupts a restore under
    // way.
    if (restored.exchange(true)) return;
    if (resetFd >= 0) writeAll(resetFd, finalBytes.data(), finalBytes.size());
    restoreMetaMode();
    applyFoundSettings();
}

void leaveRawModeForStop() noexcept {
    if (restored.load()) return;
    if (resetFd >= 0) writeAll(resetFd, resetBytes, resetLength);
    restoreMetaMode();
    applyFoundSettings();
}

void reenterRawMode() noexcept {
    if (restored.load()) return;
    // Comes before the rawFd test because output processing may be off while the input never
    // entered raw mode.
    applySettings(rawOutputFd, rawOutputSettings);
    if (rawFd < 0) return;
    // These bytes save the setting again before switching on, so a later restore brings back the
    // one in force at the continue.
    if (metaModeFd >= 0) writeAll(metaModeFd, metaSendsEscapeOn.data(), metaSendsEscapeOn.size());
    applySettings(rawFd, rawSettings);
}

void switchOffOutputProcessing(int outputFd) {
    termios settings{};
    // With OPOST already off, as after enterRawMode on the same terminal, rawOutputFd stays -1 and
    // only foundSettings is put back.
    if (tcgetattr(outputFd, &settings) != 0 || (settings.c_oflag & OPOST) == 0) return;
    outputFoundSettings = settings;
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawOutputSettings = settings;
    while (tcsetattr(outputFd, TCSADRAIN, &settings) != 0) {
        if (errno != EINTR) return;
    }
    rawOutputFd = outputFd;
}

bool windowSize(int fd, int& rows, int& columns) {
    winsize size{};
    // A size of zero counts as unknown; rows and columns then keep the caller's values.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
    rows = size.ws_row;
    columns = size.ws_col;
    return true;
}

}  // namespace TerminalIo
