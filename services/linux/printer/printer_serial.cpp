/*
 * Runs a printer on a serial line: parse turns the text after the prefix into Settings,
 * forPrinting builds the termios from them, and open applies it and checks that the line took it.
 * open then hands the descriptor and the settings found on the line to PrinterDevice, which from
 * there on owns both, writes the bytes and does the closing. What stays here is the DTR/DSR wait
 * ahead of each byte, which needs the flow control, deadline and device name that open stored.
 */
#include "printer_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "error_words.h"
#include "failure_note.h"
#include "monotonic_clock.h"
#include "printer_deadline.h"
#include "printer_device.h"

namespace PrinterSerial {

namespace {

using Host::DeviceStatus;

// Pairs the number a user writes with the termios constant for it, since the two need not be
// equal. A speed missing from the table is refused.
struct Speed {
    unsigned baud;
    speed_t code;
};

constexpr Speed speeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Matches the whole name, case included. On a miss `value` is left untouched.
template <typename Value, std::size_t n>
bool lookUp(const std::pair<std::string_view, Value> (&table)[n], std::string_view name, Value& value) {
    for (const auto& [text, v] : table)
        if (text == name) {
            value = v;
            return true;
        }
    return false;
}

constexpr std::pair<std::string_view, Parity> parities[] = {
    {"none", Parity::None}, {"even", Parity::Even}, {"odd", Parity::Odd}};
constexpr std::pair<std::string_view, Flow> flows[] = {
    {"none", Flow::None}, {"soft", Flow::Soft}, {"hard", Flow::Hard}, {"dtrdsr", Flow::DtrDsr}};

// Reads one "name=value" option into the settings; false when it cannot be read.
bool readOption(std::string_view option, Settings& s) {
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : option.substr(equals + 1);
    if (equals == std::string_view::npos || value.empty()) return false;
    if (name == "baud") {
        unsigned baud = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), baud);
        // from_chars stops at the first character that is no digit, so "9600x" reads as 9600 with
        // `end` short of the text's end, and is refused here.
        if (error != std::errc{} || end != value.data() + value.size()) return false;
        for (const Speed& speed : speeds)
            if (speed.baud == baud) {
                s.baud = baud;
                s.speed = speed.code;
                return true;
            }
        return false;
    }
    if (name == "bits") {
        if (value != "7" && value != "8") return false;
        s.bits = value[0] - '0';
        return true;
    }
    if (name == "parity") return lookUp(parities, value, s.parity);
    if (name == "flow") return lookUp(flows, value, s.flow);
    return false;
}

// Set by open only once the line has taken its settings, and read by waitForReady for each byte.
std::string deviceName;
Flow flowInUse = Flow::Soft;
long deadlineMilliseconds = PrinterDeadline::defaultMilliseconds;
// Where poll(2) cannot tell when the printer's ready line comes back.
constexpr int readyPauseMilliseconds = 5;

DeviceStatus open(std::string_view rest, long deadline) {
    const Settings settings = parse(rest);
    if (!settings.wrong.empty()) {
        FailureNote::note(settings.wrong);
        return DeviceStatus::Unavailable;
    }
    // Non-blocking, so that a line without carrier cannot hang the open; read and write,
    // since XON and XOFF come back on the receiver.
    int fd;
    do fd = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        FailureNote::note(settings.device + ": " + ErrorWords::of(errno));
        return DeviceStatus::Unavailable;
    }
    termios found{};
    if (!isatty(fd) || tcgetattr(fd, &found) != 0) {
        ::close(fd);
        FailureNote::note(settings.device + ": not a serial line");
        return DeviceStatus::Unavailable;
    }
    const termios printing = forPrinting(found, settings);
    termios taken{};
    // tcsetattr reports success when it could make any of the changes, so the settings are read
    // back and the speed, character size, parity and RTS/CTS bits compared with those asked for.
    if (tcsetattr(fd, TCSANOW, &printing) != 0 || tcgetattr(fd, &taken) != 0 || cfgetospeed(&taken) != settings.speed ||
        (taken.c_cflag & CSIZE) != (printing.c_cflag & CSIZE) ||
        (taken.c_cflag & (PARENB | PARODD | CRTSCTS)) != (printing.c_cflag & (PARENB | PARODD | CRTSCTS))) {
        const int error = errno;
        // PrinterDevice has not adopted the line yet, so its close would not put these settings
        // back; it has to happen here, while the descriptor is still open.
        tcsetattr(fd, TCSANOW, &found);
        ::close(fd);
        FailureNote::note(settings.device + ": the line does not take " + std::to_string(settings.baud) + " baud, " +
                          std::to_string(settings.bits) + " bits with this parity and flow control" +
                          (error != 0 ? " (" + ErrorWords::of(error) + ")" : std::string()));
        return DeviceStatus::Unavailable;
    }
    deviceName = settings.device;
    flowInUse = settings.flow;
    deadlineMilliseconds = deadline;
    // Comes last: every failure above closes the descriptor itself, while from here on
    // PrinterDevice closes it.
    PrinterDevice::adoptTerminalLine(fd, found, deadline);
    return DeviceStatus::Ok;
}

// With DTR/DSR flow control the printer holds DSR low while its buffer is full.
DeviceStatus waitForReady() {
    // The other kinds of flow control are left to the terminal driver, through the flags
    // forPrinting sets.
    if (flowInUse != Flow::DtrDsr) return DeviceStatus::Ok;
    const long start = MonotonicClock::milliseconds();
    for (;;) {
        int lines = 0;
        // A descriptor gone bad is left to the write, which names the failure.
        if (ioctl(PrinterDevice::descriptor(), TIOCMGET, &lines) != 0 || (lines & TIOCM_DSR) != 0)
            return DeviceStatus::Ok;
        // Checked after DSR, so a printer that becomes ready just as the time runs out still gets
        // its byte. The time starts afresh with each byte.
        if (MonotonicClock::milliseconds() - start >= deadlineMilliseconds) {
            FailureNote::note(deviceName + ": the printer held its ready line (DSR) low for " +
                              std::to_string(deadlineMilliseconds) + " ms");
            return DeviceStatus::NotReady;
        }
        poll(nullptr, 0, readyPauseMilliseconds);
    }
}

// DSR is looked at before every single byte, and a byte that finds it low for the whole deadline
// is not written. The write then has its own deadline.
DeviceStatus put(uint8_t byte) {
    if (const DeviceStatus ready = waitForReady(); ready != DeviceStatus::Ok) return ready;
    return PrinterDevice::put(byte);
}

}  // namespace

// "/dev/ttyS0?baud=1200+bits=7" gives the device /dev/ttyS0, then the options "baud=1200" and
// "bits=7"; parity and flow keep their defaults. An option given twice takes the later value.
Settings parse(std::string_view text) {
    Settings s;
    const std::size_t question = text.find('?');
    s.device = text.substr(0, question);
    if (s.device.empty()) s.wrong = "no serial device named; serial:/dev/ttyS0 or the like is meant";
    if (question == std::string_view::npos) return s;
    std::string_view options = text.substr(question + 1);
    // Stops at the first fault, so `wrong` names that one. A missing device skips the options
    // altogether.
    while (s.wrong.empty()) {
        const std::size_t plus = options.find('+');
        const std::string_view option = options.substr(0, plus);
        if (!readOption(option, s))
            s.wrong = "the serial option \"" + std::string(option) +
                      "\" is not one of baud=300..921600, bits=7|8, parity=none|even|odd, flow=none|soft|hard|dtrdsr";
        if (plus == std::string_view::npos) break;
        // After a trailing '+' an empty option remains, which readOption refuses, just as it does
        // when nothing follows the '?'.
        options.remove_prefix(plus + 1);
    }
    return s;
}

termios forPrinting(const termios& found, const Settings& settings) {
    termios t = found;
    // Raw: no output processing, no input processing beyond XON/XOFF, no echo or signals.
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Cleared before anything is set, since CSIZE is a field of several bits and an old size would
    // mix with the new one. Without CSTOPB the line sends one stop bit.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CREAD keeps the receiver on, without which no XON or XOFF would arrive; CLOCAL ignores the
    // modem control lines, so a missing carrier does not matter.
    t.c_cflag |= static_cast<tcflag_t>((settings.bits == 7 ? CS7 : CS8) | CREAD | CLOCAL);
    if (settings.parity != Parity::None) t.c_cflag |= PARENB;
    if (settings.parity == Parity::Odd) t.c_cflag |= PARODD;
    if (settings.flow == Flow::Soft) t.c_iflag |= IXON;  // only XON restarts the output
    if (settings.flow == Flow::Hard) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetospeed(&t, settings.speed);
    cfsetispeed(&t, settings.speed);
    return t;
}

// put holds no byte back, so ending a statement or job has nothing to send, and an ending signal
// need not wait for the program.
const PrinterKind::Operations kind{open,
                                   put,
                                   PrinterKind::nothingWaits,
                                   PrinterKind::nothingWaits,
                                   PrinterDevice::closeConfirmed,
                                   PrinterDevice::letGo,
                                   PrinterDevice::letGo,
                                   false};

}  // namespace PrinterSerial
