// A printer on a serial line. A pseudo-terminal pair stands for the line: the test holds the
// master as the printer, reads what reaches it and sends XON and XOFF back, and looks at
// the settings through a descriptor of its own on the slave. RTS/CTS and DSR cannot be
// driven on a pseudo-terminal, and it keeps 8 bits without parity whatever it is told; for
// those the settings the open asks for are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host.h"
#include "printer_port.h"
#include "printer_serial.h"
#include "read_until.h"

namespace {

using Host::DeviceStatus;
using PrinterSerial::Flow;
using PrinterSerial::Parity;
using Clock = std::chrono::steady_clock;

// Follows a serial printer from the option text in LPT1 to the bytes on the line. Two tests need
// no device: parse() turns text into settings, and forPrinting() turns a line mode and those
// settings into the mode to ask for. The fixture opens a pseudo-terminal, leaves its slave in an
// unsuitable mode and remembers it; the tests open the printer on that slave, play the printer at
// the master and check that the remembered mode comes back after a close, a refusal or a timeout.
constexpr int testDeadlineMilliseconds = 300;

TEST(SerialSettings, DefaultsEveryOptionAndWhatCannotBeRead) {
    struct Case {
        const char* text;
        const char* device;
        unsigned baud;
        int bits;
        Parity parity;
        Flow flow;
        // When this is set, the expected fields before it are placeholders and are not looked at.
        const char* wrongPart;  // nullptr: readable
    };
    // Options are joined by '+' in any order, and those left out keep their defaults: 9600 baud, 8
    // bits, no parity, soft flow control. A trailing '+' counts as one more option with an empty
    // name, so "baud=9600+" is refused with "" as the wrong part.
    const Case cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 9600, 8, Parity::None, Flow::Soft, nullptr},
        {"/dev/ttyS0?baud=19200", "/dev/ttyS0", 19200, 8, Parity::None, Flow::Soft, nullptr},
        {"/dev/ttyS0?baud=2400+bits=7+parity=even+flow=hard", "/dev/ttyS0", 2400, 7, Parity::Even, Flow::Hard, nullptr},
        {"/dev/ttyS1?flow=dtrdsr+parity=odd", "/dev/ttyS1", 9600, 8, Parity::Odd, Flow::DtrDsr, nullptr},
        {"/dev/ttyS1?flow=none", "/dev/ttyS1", 9600, 8, Parity::None, Flow::None, nullptr},
        {"/dev/ttyS0?baud=9601", "", 0, 0, Parity::None, Flow::None, "\"baud=9601\""},
        {"/dev/ttyS0?baud=fast", "", 0, 0, Parity::None, Flow::None, "\"baud=fast\""},
        {"/dev/ttyS0?bits=9", "", 0, 0, Parity::None, Flow::None, "\"bits=9\""},
        {"/dev/ttyS0?parity=mark", "", 0, 0, Parity::None, Flow::None, "\"parity=mark\""},
        {"/dev/ttyS0?flow=xon", "", 0, 0, Parity::None, Flow::None, "\"flow=xon\""},
        {"/dev/ttyS0?speed=9600", "", 0, 0, Parity::None, Flow::None, "\"speed=9600\""},
        {"/dev/ttyS0?baud=", "", 0, 0, Parity::None, Flow::None, "\"baud=\""},
        {"/dev/ttyS0?baud=9600+", "", 0, 0, Parity::None, Flow::None, "\"\""},
        {"?baud=9600", "", 0, 0, Parity::None, Flow::None, "no serial device"},
    };
    for (const Case& c : cases) {
        const PrinterSerial::Settings s = PrinterSerial::parse(c.text);
        if (c.wrongPart != nullptr) {
            // Only the offending part is looked for, so the wording around it may change.
            EXPECT_NE(s.wrong.find(c.wrongPart), std::string::npos) << c.text << ": " << s.wrong;
            // The other fields have no meaning for a text that was refused.
            continue;
        }
        EXPECT_EQ(s.wrong, "") << c.text;
        EXPECT_EQ(s.device, c.device) << c.text;
        EXPECT_EQ(s.baud, c.baud) << c.text;
        EXPECT_EQ(s.bits, c.bits) << c.text;
        EXPECT_EQ(s.parity, c.parity) << c.text;
        EXPECT_EQ(s.flow, c.flow) << c.text;
    }
}

class SerialPrinter : public ::testing::Test {
protected:
    // -1 means not open, so teardown also works when openpty has failed.
    int master = -1;
    int slave = -1;  // the test's own look at the line
    std::string slaveName;
    // The mode to which each close, refusal or letGo must return.
    termios before{};

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        slaveName = ptsname(master);
        // A line as someone else left it: slow, 7 bits with even parity, output processing on.
        termios t{};
        // Starts from the current mode, so whatever is not changed below keeps a valid value.
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        // The size is a field of several bits and not a single flag, so it is cleared before CS7
        // goes in.
        t.c_cflag = static_cast<tcflag_t>((t.c_cflag & ~CSIZE) | CS7 | PARENB);
        t.c_oflag |= OPOST | ONLCR;
        // With IXANY any received byte would restart stopped output. It is set here so that the
        // tests can see the open clear it.
        t.c_iflag |= ICRNL | IXANY;
        cfsetospeed(&t, B1200);
        cfsetispeed(&t, B1200);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        // Read back and not copied from t: the pseudo-terminal does not keep the 7 bits and parity
        // just asked for, so a comparison with t would fail.
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        setenv("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(testDeadlineMilliseconds).c_str(), 1);
    }

    void TearDown() override {
        // Let go while the pair is still open, so that the mode can still be restored.
        PrinterPort::letGo();
        unsetenv("LPT1");
        unsetenv("KORVANEX_PRINTER_TIMEOUT_MS");
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }

    // The "serial:" in front selects the serial path, and the options follow the device name
    // directly, as in "serial:/dev/pts/3?baud=2400".
    void usePrinter(const std::string& options) { setenv("LPT1", ("serial:" + slaveName + options).c_str(), 1); }

    // Returns the first status that is not Ok; the bytes after it are not sent.
    static DeviceStatus writeAll(const std::string& bytes) {
        for (char c : bytes)
            if (DeviceStatus s = Host::writePrinterByte(static_cast<uint8_t>(c)); s != DeviceStatus::Ok) return s;
        return DeviceStatus::Ok;
    }

    std::string readMaster(std::size_t count, int waitMilliseconds = 1000) const {
        return readUpTo(master, count, waitMilliseconds);
    }

    // Asks through the test's own descriptor. This shows the printer's changes because the mode
    // belongs to the line.
    termios now() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }

    // Compares the flag words and the output speed; the control characters are not looked at.
    void expectAsFound() const {
        const termios t = now();
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        EXPECT_EQ(t.c_oflag, before.c_oflag);
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
    }
};

// 254 bytes, zero included.
std::string allByteValues() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != 0x11 && b != 0x13) bytes.push_back(static_cast<char>(b));  // XON and XOFF go the other way
    return bytes;
}

TEST_F(SerialPrinter, TheSettingsAreSetAtOpenAndTheLineComesBackAsFound) {
    struct Case {
        const char* options;
        speed_t speed;
        tcflag_t size;
        tcflag_t parity;  // PARENB and PARODD
        bool xonXoff;
        bool rtsCts;
    };
    // Only 8 bits without parity here, because an open that asks for anything else is refused on a
    // pseudo-terminal.
    const Case cases[] = {
        {"", B9600, CS8, 0, true, false},
        {"?baud=19200+bits=8+parity=none+flow=none", B19200, CS8, 0, false, false},
        {"?baud=115200+flow=hard", B115200, CS8, 0, false, true},
        {"?flow=dtrdsr", B9600, CS8, 0, false, false},
    };
    // All rounds use the same line. Each one ends with the mode as found, so the next starts from
    // the unsuitable one again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        usePrinter(c.options);
        ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok) << Host::lastFailureCause();
        const termios t = now();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity);
        // XON/XOFF is on only for soft flow control, which is also the default in the first row.
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ(t.c_iflag & IXANY, 0u) << "only XON may restart the output";
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_NE(t.c_cflag & CREAD, 0u) << "the receiver is on, for XON and XOFF";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // dtrdsr: DSR cannot be driven here; a pseudo-terminal reports it up, so bytes go.
        ASSERT_EQ(writeAll("AB\n"), DeviceStatus::Ok);
        EXPECT_EQ(readMaster(3), "AB\n") << "raw: no carriage return added";
        EXPECT_EQ(Host::closePrinter(), DeviceStatus::Ok);
        expectAsFound();
    }
    // Letting the printer go from a signal handler restores it too.
    usePrinter("?baud=2400");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    const termios opened = now();
    // Shows that the open had changed the speed from 1200, so the check after letGo has something
    // to prove.
    EXPECT_EQ(cfgetospeed(&opened), B2400);
    PrinterPort::letGo();
    expectAsFound();
}

TEST(SerialSettings, SizeParityAndFlowAsTheLineIsAskedFor) {
    // A mode held in memory, not on a line, so 7 bits and parity can be checked here. It starts
    // with the flags that have to go, so each one must be cleared and not just happen to be off.
    termios found{};
    found.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    found.c_iflag = ICRNL | IXANY | IXOFF | ISTRIP;
    found.c_oflag = OPOST | ONLCR;
    found.c_lflag = ICANON | ECHO | ISIG;
    const struct {
        const char* options;
        tcflag_t size;
        tcflag_t parity;
        // IXON alone or nothing: the printer stops our output, and we never send XOFF to it.
        tcflag_t xon;
        tcflag_t crtscts;
    } cases[] = {
        {"", CS8, 0, IXON, 0},
        {"?bits=7+parity=even", CS7, PARENB, IXON, 0},
        {"?parity=odd+flow=hard", CS8, PARENB | PARODD, 0, CRTSCTS},
        {"?bits=7+flow=none", CS7, 0, 0, 0},
        {"?flow=dtrdsr", CS8, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const termios t =
            PrinterSerial::forPrinting(found, PrinterSerial::parse(std::string("/dev/ttyS0") + c.options));
        // Masking with CSIZE compares the whole field, so a leftover CS7 bit would be seen.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.options;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << c.options;
        // All three flags are compared at once, so a leftover IXOFF or IXANY fails even where IXON
        // is expected.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), c.xon) << c.options;
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.crtscts) << c.options;
        // CSTOPB is in the mask but not in the expected value, which demands one stop bit. CLOCAL
        // makes the line ignore the carrier signal.
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL | CSTOPB), static_cast<tcflag_t>(CREAD | CLOCAL)) << c.options;
        EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP), 0u) << c.options;
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.options;
        // With ECHO left on, whatever the printer sends would go back to it as output.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.options;
    }
}

TEST_F(SerialPrinter, ALineThatDoesNotTakeTheSettingsIsRefusedAndLeftAsFound) {
    usePrinter("?bits=7+parity=even");  // a pseudo-terminal keeps 8 bits without parity
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    // tcsetattr succeeds if it could make any of the changes, so its result alone does not reveal
    // this. The settings have to be compared with what the line really took.
    EXPECT_NE(std::string(Host::lastFailureCause()).find("does not take 9600 baud, 7 bits"), std::string::npos)
        << Host::lastFailureCause();
    // The refusal comes after settings were tried, so they have to be undone as at a close.
    expectAsFound();
}

TEST_F(SerialPrinter, EveryByteGoesThroughUntranslated) {
    usePrinter("?flow=soft");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(writeAll(allByteValues()), DeviceStatus::Ok);
    // The line feed and carriage return among the bytes would come out changed or doubled if
    // output processing were on.
    EXPECT_EQ(readMaster(allByteValues().size()), allByteValues());
}

TEST_F(SerialPrinter, AnXoffHoldsTheOutputUntilXonWithNoByteLostOrTwice) {
    usePrinter("");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    std::string sent;
    // Numbered lines, so a missing or repeated piece changes the text. The loop ends with the
    // first line that reaches 20000 bytes.
    for (int i = 0; sent.size() < 20000; ++i) sent += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(writeAll(sent.substr(0, 100)), DeviceStatus::Ok);
    // Read before the XOFF, so nothing sent earlier is left on the line to be mistaken for output
    // while stopped.
    EXPECT_EQ(readMaster(100), sent.substr(0, 100));
    // What is written to the master arrives as input at the slave, where IXON makes it stop the
    // output instead of being delivered.
    ASSERT_EQ(write(master, "\x13", 1), 1);  // XOFF from the printer
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread printer([&] {
        // Half the deadline, 150 ms, and the 50 ms read after it leave about 100 ms before the
        // held write would time out.
        std::this_thread::sleep_for(std::chrono::milliseconds(testDeadlineMilliseconds / 2));
        EXPECT_EQ(readMaster(1, 50), "") << "a byte went out while stopped";
        ASSERT_EQ(write(master, "\x11", 1), 1);  // XON
    });
    // Runs while the other thread holds and then releases the line, so the write has to wait in
    // the middle of the text.
    ASSERT_EQ(writeAll(sent.substr(100)), DeviceStatus::Ok);
    // Joined before the read below, so two threads never take bytes from the master at once.
    printer.join();
    EXPECT_EQ(Host::closePrinter(), DeviceStatus::Ok);
    // Nothing reads the remaining 19900 bytes or so before this, so the line has to hold them all;
    // a much longer text would need a reader running beside the writer.
    EXPECT_EQ(readMaster(sent.size() - 100), sent.substr(100));
}

TEST_F(SerialPrinter, AnXoffHeldPastTheDeadlineIsNotReady) {
    usePrinter("");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(write(master, "\x13", 1), 1);
    // Gives the XOFF time to take effect before the first byte is tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point start = Clock::now();
    DeviceStatus status = DeviceStatus::Ok;
    // Some bytes may be accepted before one is held, so it writes until a status other than Ok
    // comes. The count only keeps the loop from running forever.
    for (int i = 0; i < 100000 && status == DeviceStatus::Ok; ++i) status = Host::writePrinterByte('x');
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(status, DeviceStatus::NotReady);
    EXPECT_GE(waited, testDeadlineMilliseconds);
    EXPECT_LT(waited, testDeadlineMilliseconds + 500);
    PrinterPort::letGo();
    // A timeout must not keep the line from being restored.
    expectAsFound();
}

TEST_F(SerialPrinter, ABadOptionOrDeviceIsUnavailableNamingIt) {
    // The first two rows name a line that works, so only the option can be the reason. The last
    // names a device that exists but is no terminal.
    const std::pair<std::string, std::string> cases[] = {
        {"serial:" + slaveName + "?baud=12345", "baud=12345"},
        {"serial:" + slaveName + "?stop=2", "stop=2"},
        {"serial:/nonexistent/ttyS9", "no such file"},
        {"serial:/dev/null", "not a serial line"},
    };
    for (const auto& [lpt1, named] : cases) {
        // Set directly and not through usePrinter, which would always put the slave's name in.
        setenv("LPT1", lpt1.c_str(), 1);
        EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable) << lpt1;
        EXPECT_NE(std::string(Host::lastFailureCause()).find(named), std::string::npos) << Host::lastFailureCause();
    }
    // Refused options must not have touched the line either.
    expectAsFound();
}

}  // namespace
