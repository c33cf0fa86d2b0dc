// The printer channel: the column count, the fit and tab rules, the line ends, and
// the port opened at the first byte. Every byte is one host write, so a failure
// stops the statement exactly at the byte that failed.
#include "printer_channel.h"

#include <array>

#include "host.h"
#include "print_statement.h"
#include "run_error.h"

namespace PrinterChannel {

uint8_t printerColumn = 0;
bool lastByteWasCarriageReturn = false;
bool isOpen = false;

namespace {

constexpr uint8_t carriageReturn = 13;
constexpr uint8_t lineFeed = 10;
constexpr uint8_t backspace = 8;
constexpr uint8_t blank = 32;

// The run-time error for each host device condition, indexed by Host::DeviceStatus.
constexpr std::array<int, 8> errorForStatus{
    0,                            // Ok
    RunError::deviceUnavailable,  // Unavailable
    RunError::deviceTimeout,      // NotReady
    RunError::deviceFault,        // WriteFault
    RunError::outOfPaper,         // OutOfPaper
    RunError::permissionDenied,   // WriteProtect
    RunError::deviceUnavailable,  // UnknownUnit
    RunError::deviceIoError,      // OtherError
};
static_assert(static_cast<std::size_t>(Host::DeviceStatus::OtherError) + 1 == errorForStatus.size());

int errorOf(Host::DeviceStatus status) { return errorForStatus[static_cast<std::size_t>(status)]; }

[[noreturn]] void fail(Host::DeviceStatus status) { RunError::raise(errorOf(status)); }

// An open that does not succeed means the port is not there to use, whatever the host says.
void openPort() {
    if (Host::openPrinter() != Host::DeviceStatus::Ok) RunError::raise(RunError::deviceUnavailable);
    isOpen = true;
}

void write(uint8_t b) {
    const Host::DeviceStatus status = Host::writePrinterByte(b);
    if (status != Host::DeviceStatus::Ok) fail(status);
}

void putByte(uint8_t b);

void lineEnd() {
    putByte(carriageReturn);
    // The line feed offered after the carriage return is the one putByte already sent.
    if (!lastByteWasCarriageReturn) putByte(lineFeed);
}

void putByte(uint8_t b) {
    if (!isOpen) openPort();

    if (b >= blank) {
        ++printerColumn;
        write(b);
        lastByteWasCarriageReturn = false;
        // The printer has no past-the-end position: a full line ends at once.
        if (printerColumn == printerWidth) lineEnd();
        return;
    }
    if (b == carriageReturn) {
        printerColumn = 0;
        write(b);
        write(lineFeed);
        lastByteWasCarriageReturn = true;
        return;
    }
    if (b == backspace && printerColumn > 0) --printerColumn;
    write(b);
    lastByteWasCarriageReturn = false;
}

struct PrinterTarget {
    static int column() { return printerColumn; }
    static int width() { return printerWidth; }
    static void writeText(std::string_view text) {
        for (char c : text) putByte(static_cast<uint8_t>(c));
    }
    static void writeBlank() { putByte(blank); }
    static void lineEnd() { PrinterChannel::lineEnd(); }
};

}  // namespace

void prepare() {
    printerColumn = 0;
    lastByteWasCarriageReturn = false;
    isOpen = false;
}

void print(std::span<const PrintItem> items, bool endsLine, StatementPlace where) {
    RunError::enterStatement(where);
    PrintStatement::run<PrinterTarget>(items, endsLine);
    if (!isOpen) return;
    const Host::DeviceStatus status = Host::endPrinterStatement();
    if (status != Host::DeviceStatus::Ok) fail(status);
}

void print(std::initializer_list<PrintItem> items, bool endsLine, StatementPlace where) {
    print(std::span<const PrintItem>(items.begin(), items.size()), endsLine, where);
}

void finishJob() {
    if (!isOpen) return;
    const Host::DeviceStatus status = Host::endPrinterJob();
    if (status != Host::DeviceStatus::Ok) fail(status);
}

int close() {
    if (!isOpen) return 0;
    isOpen = false;
    const Host::DeviceStatus status = Host::closePrinter();
    return status == Host::DeviceStatus::Ok ? 0 : errorOf(status);
}

void closeAfterFailure() {
    if (!isOpen) return;
    isOpen = false;
    Host::closePrinterUnconfirmed();
}

}  // namespace PrinterChannel

Text charText(int n, StatementPlace where) {
    RunError::enterStatement(where);
    if (n < 0 || n > 255) RunError::raise(RunError::illegalFunctionCall);
    return Text(1, static_cast<char>(n));
}
