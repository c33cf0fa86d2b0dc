// A printer reached by a path: a line printer device, a terminal line, a FIFO or an existing
// file, opened at the first byte, written one byte per write(2), never allowed to hang.
//
// The descriptor stays non-blocking for its whole life. A byte the device does not take
// is retried after poll(2) (or a short pause where the driver cannot be polled) until it
// goes out, the device reports a fault, or no progress has been made for the deadline.
#include "printer_device.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "error_words.h"
#include "failure_note.h"
#include "monotonic_clock.h"
#include "printer_deadline.h"

namespace PrinterDevice {

namespace {

using FailureNote::note;
using Host::DeviceStatus;
using MonotonicClock::milliseconds;

// Where poll(2) cannot tell when the device takes a byte again.
constexpr int retryPauseMilliseconds = 5;
// A line printer is busy for short stretches all the time; only a longer stall is
// worth a look at its status register.
constexpr long statusGraceMilliseconds = 1000;

std::atomic<int> printerDescriptor{-1};
long deadlineMilliseconds = PrinterDeadline::defaultMilliseconds;
bool isLinePrinter = false;  // the driver reports a status register
bool pollIsTrusted = true;   // cleared once poll said "writable" and the write took nothing

// What the open changed, put back by the close (also from a signal handler).
volatile sig_atomic_t abortFlagToClear = 0;
volatile sig_atomic_t terminalModeToRestore = 0;
struct termios terminalModeAtOpen;

std::optional<uint8_t> readStatus(int fd) {
    if (!isLinePrinter) return std::nullopt;
    int status = 0;
    if (ioctl(fd, LPGETSTATUS, &status) != 0) return std::nullopt;
    return static_cast<uint8_t>(status);
}

bool statusShowsFault(uint8_t status) {
    return (status & LP_POUTPA) != 0 || (status & LP_PSELECD) == 0 || (status & LP_PERRORP) == 0;
}

// The line printer drivers retry for ever on a printer that is off line unless asked
// to give up; the flag belongs to the device, so the close puts it back.
void setAbortOnError(int fd) {
    int flags = 0;
    const bool flagsKnown = ioctl(fd, LPGETFLAGS, &flags) == 0;
    if (flagsKnown && (flags & LP_ABORT) != 0) return;
    if (ioctl(fd, LPABORT, 1) == 0) abortFlagToClear = 1;
}

// A terminal line as printer: no output processing, so every byte reaches it unchanged.
void setRawOutput(int fd) {
    if (tcgetattr(fd, &terminalModeAtOpen) != 0 || (terminalModeAtOpen.c_oflag & OPOST) == 0) return;
    struct termios raw = terminalModeAtOpen;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(fd, TCSANOW, &raw) == 0) terminalModeToRestore = 1;
}

// Waits until the device may take a byte again or the time is up.
void waitForDevice(int fd, long remaining, bool& pollSaidWritable) {
    if (pollSaidWritable) pollIsTrusted = false;
    pollSaidWritable = false;
    if (pollIsTrusted) {
        pollfd entry{fd, POLLOUT, 0};
        const int timeout = remaining > 60000 ? 60000 : static_cast<int>(remaining);
        pollSaidWritable = poll(&entry, 1, timeout) > 0;
    } else {
        poll(nullptr, 0, remaining < retryPauseMilliseconds ? static_cast<int>(remaining) : retryPauseMilliseconds);
    }
}

// A terminal line's bytes still queued for the wire: they must go out before its settings
// go back, or they would go out at the speed and framing it was found with. Ok once the
// queue is empty; NotReady when it has not shrunk for `patience` milliseconds.
// Async-signal-safe.
DeviceStatus drainLine(int fd, long patience) noexcept {
    int queued = 0;
    long shrankAt = milliseconds();
    for (int last = -1;;) {
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return DeviceStatus::Ok;
        const long now = milliseconds();
        if (last < 0 || queued < last) shrankAt = now;
        last = queued;
        if (now - shrankAt >= patience) return DeviceStatus::NotReady;
        poll(nullptr, 0, retryPauseMilliseconds);
    }
}

// Letting the printer go waits no longer than this for a line to drain.
constexpr long letGoDrainMilliseconds = 2000;

void release() noexcept {
    const int fd = printerDescriptor.exchange(-1);
    if (fd < 0) return;
    if (abortFlagToClear != 0) ioctl(fd, LPABORT, 0);
    if (terminalModeToRestore != 0) tcsetattr(fd, TCSANOW, &terminalModeAtOpen);
    abortFlagToClear = 0;
    terminalModeToRestore = 0;
    ::close(fd);  // not retried on EINTR: on Linux the descriptor is gone either way
}

// The failure's class, with its cause noted in words.
DeviceStatus failed(int error, std::optional<uint8_t> status, bool timedOut) {
    const DeviceStatus result = classifyFailure(error, status, timedOut);
    if (error != 0) note(ErrorWords::of(error));
    else if (timedOut) note("no byte taken for " + std::to_string(deadlineMilliseconds) + " ms");
    else if (status)
        note(std::string("the printer reports ") + (result == DeviceStatus::OutOfPaper ? "paper out"
                                                    : result == DeviceStatus::NotReady ? "off line"
                                                                                       : "an error"));
    return result;
}

DeviceStatus open(std::string_view value, long deadline) {
    const std::string pathText(value);
    const char* path = pathText.c_str();
    // Non-blocking, so that neither a FIFO without a reader nor a driver that checks the
    // printer at open can hang here; O_APPEND matters only for a capture file, and
    // without O_CREAT no file is ever made.
    int fd;
    do fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_APPEND);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        note(ErrorWords::of(errno));
        return DeviceStatus::Unavailable;
    }

    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode))) {
        ::close(fd);
        note("not a device, a FIFO or a file");
        return DeviceStatus::Unavailable;
    }

    deadlineMilliseconds = deadline;
    pollIsTrusted = true;
    isLinePrinter = false;
    if (S_ISCHR(info.st_mode)) {
        if (isatty(fd)) {
            setRawOutput(fd);
        } else {
            int status = 0;
            isLinePrinter = ioctl(fd, LPGETSTATUS, &status) == 0;
            if (isLinePrinter) setAbortOnError(fd);
        }
    }
    printerDescriptor.store(fd);
    return DeviceStatus::Ok;
}

}  // namespace

DeviceStatus put(uint8_t byte) {
    const int fd = printerDescriptor.load();
    if (fd < 0) return DeviceStatus::Unavailable;

    long start = -1;  // when the device first took nothing; a plain write never reads the clock
    bool pollSaidWritable = false;
    for (;;) {
        const ssize_t written = ::write(fd, &byte, 1);
        if (written == 1) return DeviceStatus::Ok;
        const int error = written < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return failed(error, readStatus(fd), false);

        // No progress.
        const long now = milliseconds();
        if (start < 0) start = now;
        const long waited = now - start;
        if (waited >= statusGraceMilliseconds) {
            if (std::optional<uint8_t> status = readStatus(fd); status && statusShowsFault(*status))
                return failed(0, status, false);
        }
        if (waited >= deadlineMilliseconds) return failed(0, readStatus(fd), true);
        waitForDevice(fd, deadlineMilliseconds - waited, pollSaidWritable);
    }
}

// The bytes are with the device once written, or, on a terminal line, once sent.
DeviceStatus closeConfirmed() {
    DeviceStatus status = DeviceStatus::Ok;
    if (const int fd = printerDescriptor.load(); fd >= 0 && terminalModeToRestore != 0) {
        status = drainLine(fd, deadlineMilliseconds);
        if (status != DeviceStatus::Ok)
            note("the line sent none of its last bytes for " + std::to_string(deadlineMilliseconds) + " ms");
    }
    release();
    return status;
}

// Every byte is written by the time put returns: what is left is the line's own queue,
// which the system sends, and the settings to put back.
void letGo() noexcept {
    if (const int fd = printerDescriptor.load(); fd >= 0 && terminalModeToRestore != 0)
        drainLine(fd, deadlineMilliseconds < letGoDrainMilliseconds ? deadlineMilliseconds : letGoDrainMilliseconds);
    release();
}

int descriptor() { return printerDescriptor.load(); }

void adoptTerminalLine(int fd, const termios& found, long deadline) {
    terminalModeAtOpen = found;
    terminalModeToRestore = 1;
    deadlineMilliseconds = deadline;
    pollIsTrusted = true;
    isLinePrinter = false;
    printerDescriptor.store(fd);
}

DeviceStatus classifyFailure(int error, std::optional<uint8_t> status, bool timedOut) {
    if (error == ENOSPC || error == EFBIG || (status && (*status & LP_POUTPA) != 0)) return DeviceStatus::OutOfPaper;
    if ((status && (*status & LP_PSELECD) == 0) || timedOut) return DeviceStatus::NotReady;
    if (status && (*status & LP_PERRORP) == 0) return DeviceStatus::WriteFault;
    if (error == EROFS) return DeviceStatus::WriteProtect;
    if (error == ENODEV) return DeviceStatus::UnknownUnit;
    return DeviceStatus::OtherError;
}

const PrinterKind::Operations kind{
    open, put, PrinterKind::nothingWaits, PrinterKind::nothingWaits, closeConfirmed, letGo, letGo, false};

}  // namespace PrinterDevice
