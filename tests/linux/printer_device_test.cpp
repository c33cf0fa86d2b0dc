// The Linux printer device on real paths: files, FIFOs, /dev/null, /dev/full and
// pseudo-terminals standing in for the printer; and the classes of its failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host.h"
#include "printer_device.h"
#include "printer_port.h"
#include "read_until.h"

namespace {

using Host::DeviceStatus;
using Clock = std::chrono::steady_clock;

// Drives the one open printer of Host against real paths and checks both the status returned and
// the bytes that arrive. The fixture names the path in LPT1 and sets a short deadline in the
// environment; a test then opens, writes byte by byte and closes. As no handle is passed around, a
// printer left open would carry over into the next test, so teardown closes it. A second fixture
// adds a pseudo-terminal, for the line mode and for stopped output. The table at the end gives
// classifyFailure error numbers and status bits directly, without a device.
constexpr int testDeadlineMilliseconds = 300;

// Opened in binary so that the bytes are compared as they are. A file that cannot be opened reads
// as an empty string.
std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stops at the first byte that is not accepted and returns its status, so the rest of the string
// is never tried.
DeviceStatus writeAll(const std::string& bytes) {
    for (char c : bytes) {
        const DeviceStatus status = Host::writePrinterByte(static_cast<uint8_t>(c));
        if (status != DeviceStatus::Ok) return status;
    }
    return DeviceStatus::Ok;
}

// Every byte value, and the line-end bytes a terminal would otherwise translate.
std::string allByteValues() {
    // The result has 260 bytes: the 256 values, zero included, and the four line-end bytes.
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s + "\r\n\n\r";
}

// Each test gets a directory of its own, and both environment variables are removed afterwards so
// that no test sees the path of another.
class PrinterDevice : public ::testing::Test {
protected:
    std::string directory;

    void SetUp() override {
        // Without this, writing to a FIFO that has lost its reader would end the test process
        // instead of returning EPIPE.
        std::signal(SIGPIPE, SIG_IGN);  // as the terminal host does at start
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/printer_device_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        // Tests that wait for a stuck printer last about this long.
        setenv("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(testDeadlineMilliseconds).c_str(), 1);
    }

    void TearDown() override {
        // Closed first, while the path in the directory still exists.
        Host::closePrinter();
        unsetenv("LPT1");
        unsetenv("KORVANEX_PRINTER_TIMEOUT_MS");
        std::string command = "rm -rf '" + directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Only sets the variable; nothing is opened until the test calls openPrinter, so this has to
    // come first.
    void usePrinter(const std::string& path) { setenv("LPT1", path.c_str(), 1); }
};

// ---- Opening ----------------------------------------------------------------------

TEST_F(PrinterDevice, RegularFileGetsTheBytesAppendedAndCloseAddsNothing) {
    const std::string path = directory + "/capture";
    { std::ofstream(path, std::ios::binary) << "before|"; }
    usePrinter(path);
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Ok);  // already open: the same descriptor
    EXPECT_EQ(writeAll(allByteValues()), DeviceStatus::Ok);
    Host::closePrinter();
    // The text in front shows that the open did not truncate the file, and the exact length that
    // the close added nothing, such as a form feed.
    EXPECT_EQ(fileContents(path), "before|" + allByteValues());
    EXPECT_EQ(Host::writePrinterByte('x'), DeviceStatus::Unavailable);  // closed
}

TEST_F(PrinterDevice, MissingPathIsUnavailableAndNoFileIsCreated) {
    const std::string path = directory + "/no-such-printer";
    usePrinter(path);
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat info {};
    EXPECT_NE(stat(path.c_str(), &info), 0);
    // A failed open leaves nothing behind that a later write could use.
    EXPECT_EQ(Host::writePrinterByte('x'), DeviceStatus::Unavailable);
}

TEST_F(PrinterDevice, DirectoryIsUnavailable) {
    // A directory exists but cannot be opened for writing.
    usePrinter(directory);
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
}

TEST_F(PrinterDevice, FifoWithoutReaderIsUnavailable) {
    const std::string path = directory + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    usePrinter(path);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
    // A plain open for writing would block until a reader came. The limit is below the 300 ms
    // deadline, so waiting that long would fail as well.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));  // the open does not wait
}

TEST_F(PrinterDevice, DefaultPathIsTheFirstLinePrinter) {
    unsetenv("LPT1");
    struct stat info {};
    // With a real printer there, the open below could succeed and the result would depend on the
    // machine.
    if (stat("/dev/lp0", &info) == 0) GTEST_SKIP() << "this machine has /dev/lp0";
    EXPECT_EQ(Host::openPrinter(), DeviceStatus::Unavailable);
}

// ---- Writing ----------------------------------------------------------------------

TEST_F(PrinterDevice, NullDeviceTakesEverything) {
    usePrinter("/dev/null");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    // No reader and no limit here, so 20000 bytes must all be accepted.
    EXPECT_EQ(writeAll(std::string(20000, 'x')), DeviceStatus::Ok);
}

TEST_F(PrinterDevice, FullDeviceIsOutOfPaper) {
    // This device can be opened, but each write to it fails with ENOSPC, as on a full disk.
    usePrinter("/dev/full");
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    EXPECT_EQ(Host::writePrinterByte('x'), DeviceStatus::OutOfPaper);
}

TEST_F(PrinterDevice, FifoWithSlowReaderLosesAndRepeatsNoByte) {
    const std::string path = directory + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The reader comes first, because the printer's open needs one. O_NONBLOCK lets this open
    // return although there is no writer yet.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Back to blocking reads. Otherwise an empty pipe would give -1 and end the loop of the reader
    // too early.
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    usePrinter(path);
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);

    // Several pipe buffers' worth, so the writer waits many times.
    std::string sent;
    // The i / 256 term shifts the pattern by one in each block: byte 0 is 0 and byte 256 is 1. A
    // lost or repeated block of 256 bytes therefore changes the text.
    for (int i = 0; i < 300000; ++i) sent.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    std::string received;
    std::thread slowReader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pipe fills up first
        char chunk[4096];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const ssize_t n = read(reader, chunk, sizeof chunk);
            // Zero means that the writer has closed its end and the pipe is empty.
            if (n <= 0) break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    const DeviceStatus status = writeAll(sent);
    // Must come before the join: the reader stops only at the end of the data, and that needs the
    // printer closed.
    Host::closePrinter();
    slowReader.join();
    close(reader);
    EXPECT_EQ(status, DeviceStatus::Ok);
    // Compared with EXPECT_TRUE so that a failure prints two sizes and not 300000 bytes.
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
}

TEST_F(PrinterDevice, FifoWhoseReaderLeavesIsAnIoError) {
    const std::string path = directory + "/fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    usePrinter(path);
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    EXPECT_EQ(writeAll("ab"), DeviceStatus::Ok);
    // This was the only reader, so the next write gets EPIPE, which is classed as OtherError.
    close(reader);
    EXPECT_EQ(Host::writePrinterByte('c'), DeviceStatus::OtherError);
}

// A pseudo-terminal whose slave side stands in as the printer.
class TerminalPrinter : public PrinterDevice {
protected:
    int master = -1;
    // The test keeps its own descriptor on the slave. It can look at the line mode through it, and
    // the master stays readable after the printer is closed.
    int slave = -1;

    void SetUp() override {
        // The base goes first, as it sets the deadline that the flow control tests measure.
        PrinterDevice::SetUp();
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        usePrinter(ptsname(master));
    }

    void TearDown() override {
        // The base closes the printer while the pair is still open, so the line mode can be put
        // back.
        PrinterDevice::TearDown();
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }

    std::string readMaster(std::size_t count, int waitMilliseconds = 1000) const {
        return readUpTo(master, count, waitMilliseconds);
    }
};

TEST_F(TerminalPrinter, BytesPassUntranslatedAndTheModeComesBackAtClose) {
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(writeAll(allByteValues()), DeviceStatus::Ok);
    EXPECT_EQ(readMaster(allByteValues().size()), allByteValues());

    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    // The mode belongs to the terminal and not to a descriptor, so the test sees here what the
    // printer's open has set.
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
    PrinterPort::letGo();  // the same restore as Host::closePrinter
    EXPECT_EQ(Host::writePrinterByte('x'), DeviceStatus::Unavailable);
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    EXPECT_NE(mode.c_oflag & OPOST, 0u);
}

TEST_F(TerminalPrinter, StoppedByFlowControlIsNotReadyAfterTheDeadline) {
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(writeAll("ab"), DeviceStatus::Ok);
    // Stops the output of the whole terminal, so the printer's descriptor is held too.
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Host::writePrinterByte('c'), DeviceStatus::NotReady);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, testDeadlineMilliseconds);
    // The upper bound leaves 500 ms for a busy machine; the lower one shows that the wait was not
    // cut short.
    EXPECT_LT(waited, testDeadlineMilliseconds + 500);

    // Closed before the output is resumed, so a 'c' still waiting somewhere would come out now and
    // be seen below.
    Host::closePrinter();
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    EXPECT_EQ(readMaster(3, 100), "ab");  // the byte that timed out never went
}

TEST_F(TerminalPrinter, OutputResumedBeforeTheDeadlineGoesOn) {
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    std::thread resume([this] {
        // A third of the deadline, 100 ms: the first byte has to wait but does not time out.
        std::this_thread::sleep_for(std::chrono::milliseconds(testDeadlineMilliseconds / 3));
        tcflow(slave, TCOON);
    });
    EXPECT_EQ(writeAll("xyz"), DeviceStatus::Ok);
    resume.join();
    EXPECT_EQ(readMaster(3), "xyz");
}

TEST_F(TerminalPrinter, ReaderGoneIsAnIoError) {
    ASSERT_EQ(Host::openPrinter(), DeviceStatus::Ok);
    ASSERT_EQ(writeAll("ab"), DeviceStatus::Ok);
    close(master);
    // Marks the descriptor as closed, so that teardown does not close the same number again.
    master = -1;
    // The slave of a closed master is hung up: write(2) gives EIO.
    EXPECT_EQ(Host::writePrinterByte('c'), DeviceStatus::OtherError);
}

// ---- Failure classes ----------------------------------------------------------------

struct ClassCase {
    // Also becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    int error;
    // Empty when there is no status register to read, as with a file or a FIFO.
    std::optional<uint8_t> status;
    bool timedOut;
    DeviceStatus expected;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of ClassCase. Without
// it a parameter is printed as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

// Status register bits: LP_PBUSY set means not busy, LP_PERRORP set means no error.
constexpr uint8_t healthy = LP_PBUSY | LP_PSELECD | LP_PERRORP;
// The healthy bits without LP_PBUSY: the missing bit is what says busy.
constexpr uint8_t busy = LP_PSELECD | LP_PERRORP;

// The rows fix which sign wins. With the same EIO, paper out beats the error line, and not
// selected beats it as well; the error line gives a write fault only when the printer is selected
// and has paper.
const ClassCase classCases[] = {
    {"noSpace", ENOSPC, std::nullopt, false, DeviceStatus::OutOfPaper},
    {"fileSizeLimit", EFBIG, std::nullopt, false, DeviceStatus::OutOfPaper},
    {"paperOutBit", EIO, healthy | LP_POUTPA, false, DeviceStatus::OutOfPaper},
    {"paperOutWithErrorLine", EIO, LP_POUTPA | LP_PSELECD, false, DeviceStatus::OutOfPaper},
    {"notSelected", EIO, LP_PBUSY | LP_PERRORP, false, DeviceStatus::NotReady},
    {"notSelectedWithErrorLine", EIO, LP_PBUSY, false, DeviceStatus::NotReady},
    {"busyPastDeadline", 0, busy, true, DeviceStatus::NotReady},
    {"noProgressPastDeadline", 0, std::nullopt, true, DeviceStatus::NotReady},
    {"errorLineSelectedWithPaper", EIO, LP_PBUSY | LP_PSELECD, false, DeviceStatus::WriteFault},
    {"readOnly", EROFS, std::nullopt, false, DeviceStatus::WriteProtect},
    {"noDevice", ENODEV, std::nullopt, false, DeviceStatus::UnknownUnit},
    {"ioErrorWithoutStatus", EIO, std::nullopt, false, DeviceStatus::OtherError},
    {"ioErrorWithHealthyStatus", EIO, healthy, false, DeviceStatus::OtherError},
    {"brokenPipe", EPIPE, std::nullopt, false, DeviceStatus::OtherError},
    {"somethingElse", EBADF, std::nullopt, false, DeviceStatus::OtherError},
};

class FailureClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(FailureClass, Maps) {
    const ClassCase& c = GetParam();
    // The leading :: is needed because the fixture PrinterDevice in this namespace hides the
    // global name.
    EXPECT_EQ(::PrinterDevice::classifyFailure(c.error, c.status, c.timedOut), c.expected);
}

std::string className(const ::testing::TestParamInfo<ClassCase>& param) { return param.param.name; }

// Each row becomes a test of its own, so one wrong class does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, FailureClass, ::testing::ValuesIn(classCases), className);

}  // namespace
