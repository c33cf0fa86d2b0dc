// The printer channel over the simulated host: the bytes each statement puts on the wire,
// the column it leaves, the device faults and the open and close of the port.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "printer_channel.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

using Host::DeviceStatus;

const std::string crlf = "\r\n";

std::string repeated(std::size_t count, char c = 'a') { return std::string(count, c); }

// Builds a text from byte values one at a time, so zeros and values above 127 go in like any
// other.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

class PrinterChannelTest : public ::testing::Test {
protected:
    // The host is reset before the services start, so each test begins with empty records and a
    // fresh channel.
    void SetUp() override {
        SimHost::reset();
        startServices("KORVANEX");
    }
};

// ---- Byte rules -------------------------------------------------------------------

// One item of a table case, owning its text.
struct Item {
    PrintItem::Kind kind;
    std::string text;
    int16_t tab = 0;
    float number = 0;
};

Item text(std::string t) { return {PrintItem::Kind::Characters, std::move(t)}; }
// Tab positions count from 1 and wrap at 80: tab 100 goes to column (100 - 1) mod 80 = 19, and
// 32767 to 46. Values below 1 act as 1. A target left of the current column takes a line end
// first, so tab 10 at column 12 sends CR LF and nine blanks.
Item tab(int16_t n) { return {PrintItem::Kind::Tab, {}, n}; }
// A number goes out as its display text and one blank, fitted as one piece: 5 takes three bytes,
// and -1.5 takes five, which do not fit at column 78.
Item number(float v) { return {PrintItem::Kind::Number, {}, 0, v}; }

struct StatementCase {
    const char* name;
    // Counts from 0, so 79 is the last position on the line.
    uint8_t startColumn;
    // Each text is fitted on its own. From column 70 a text of 5 leaves column 75, and the next
    // one of 6 would need 81 positions, so it moves to a new line. The length counts control bytes
    // too: ESC E as one text at column 79 moves on, although only the E takes a position.
    std::vector<Item> items;
    bool endsLine;
    // A CR in a text is followed by an LF that the channel adds, while a lone LF goes out as it
    // is.
    std::string expectedBytes;
    // Control bytes take no position: ESC C B from column 20 ends at 22. A backspace goes back by
    // one but not below 0, a CR returns to 0 and a lone LF leaves the column alone.
    uint8_t expectedColumn;
};

// Googletest finds this by its name and argument types, so a failure shows the case name and not
// the raw bytes.
void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

std::vector<PrintItem> itemsOf(const std::vector<Item>& items) {
    std::vector<PrintItem> out;
    for (const Item& i : items) {
        switch (i.kind) {
        case PrintItem::Kind::Characters: out.push_back(PrintItem::ofText(i.text)); break;
        case PrintItem::Kind::Tab: out.push_back(PrintItem::ofTab(i.tab)); break;
        case PrintItem::Kind::Number: out.push_back(PrintItem::ofNumber(i.number)); break;
        }
    }
    return out;
}

// The line is 80 wide. A text of 66 at column 14 fills it exactly, which brings an automatic line
// end, and the statement's own line end then adds an empty line. At column 15 it would need 81, so
// a line end comes first. At column 0 none is sent before a text, however long; it breaks after
// every 80 characters.
const StatementCase statementCases[] = {
    // Fit rule.
    {"text66_at13_sameLine", 13, {text(repeated(66))}, true, repeated(66) + crlf, 0},
    {"text66_at14_fitsExactly_emptyLineFollows", 14, {text(repeated(66))}, true, repeated(66) + crlf + crlf, 0},
    {"text66_at15_lineEndFirst", 15, {text(repeated(66))}, true, crlf + repeated(66) + crlf, 0},
    {"text80_at0_endsLine", 0, {text(repeated(80))}, true, repeated(80) + crlf + crlf, 0},
    {"text81_at0", 0, {text(repeated(81))}, false, repeated(80) + crlf + "a", 1},
    {"text81_at0_endsLine", 0, {text(repeated(81))}, true, repeated(80) + crlf + "a" + crlf, 0},
    {"text1_at79_fits_autoLineEnd", 79, {text("x")}, false, "x" + crlf, 0},
    {"text2_at79_lineEndFirst", 79, {text("xy")}, false, crlf + "xy", 2},
    {"longText_at0_noLineEndBefore",
     0,
     {text(repeated(200))},
     false,
     repeated(80) + crlf + repeated(80) + crlf + repeated(40),
     40},
    {"twoTexts_secondMovesOn", 70, {text(repeated(5)), text(repeated(6))}, false, repeated(5) + crlf + repeated(6), 6},
    // Tab items.
    {"tab10_at0", 0, {tab(10)}, false, repeated(9, ' '), 9},
    {"tab10_at9", 9, {tab(10)}, false, "", 9},
    {"tab10_at12", 12, {tab(10)}, false, crlf + repeated(9, ' '), 9},
    {"tab1_at0", 0, {tab(1)}, false, "", 0},
    {"tab0_at0", 0, {tab(0)}, false, "", 0},
    {"tabMinus5_at0", 0, {tab(-5)}, false, "", 0},
    {"tabMinus32768_at3", 3, {tab(-32768)}, false, crlf, 0},
    {"tab100_at0", 0, {tab(100)}, false, repeated(19, ' '), 19},
    {"tab81_at0", 0, {tab(81)}, false, "", 0},
    {"tab80_at0", 0, {tab(80)}, false, repeated(79, ' '), 79},
    {"tab32767_at0", 0, {tab(32767)}, false, repeated(46, ' '), 46},
    {"tabIgnoresFitRule", 79, {tab(80), text("z")}, false, "z" + crlf, 0},
    {"tabThenText", 0, {tab(5), text("ab")}, true, "    ab" + crlf, 0},
    // Line end bytes and the column of control bytes.
    {"cr_inText_getsLf", 5, {text("a\rb")}, false, "a\r\nb", 1},
    {"loneLf_keepsColumn", 5, {text("a\nb")}, false, "a\nb", 7},
    {"crAlone_thenLineEnd", 50, {text("\r")}, true, crlf + crlf, 0},
    {"lfText_thenLineEnd", 0, {text("\n")}, true, bytes({10, 13, 10}), 0},
    {"backspace_movesBack", 10, {text("ab\b")}, false, "ab\b", 11},
    {"backspace_notBelowZero", 0, {text("\b\bx")}, false, "\b\bx", 1},
    {"escapeSequence_addsTwo",
     20,
     {text(bytes({27})), text(bytes({67})), text(bytes({66}))},
     false,
     bytes({27, 67, 66}),
     22},
    {"controlBytes_addNothing", 20, {text(bytes({27})), text(bytes({24}))}, false, bytes({27, 24}), 20},
    {"escapeSequence_wrapsMidway",
     79,
     {text(bytes({27})), text(bytes({67})), text(bytes({66}))},
     false,
     bytes({27, 67, 13, 10, 66}),
     1},
    {"controlBytes_atColumn79_noLineEnd",
     79,
     {text(bytes({27})), text(bytes({7})), text(bytes({0}))},
     false,
     bytes({27, 7, 0}),
     79},
    {"fitRuleCountsControlBytes", 79, {text(bytes({27, 69}))}, false, bytes({13, 10, 27, 69}), 1},
    {"highBytes_arePrintable", 78, {text(bytes({255, 128}))}, false, bytes({255, 128}) + crlf, 0},
    {"nulByte_goesOut", 0, {text(std::string(1, '\0'))}, false, std::string(1, '\0'), 0},
    // Empty texts.
    {"emptyText_at79", 79, {text("")}, false, "", 79},
    {"emptyText_endsLine", 5, {text(""), text("")}, true, crlf, 0},
    {"emptyStatement_endsLine_at0", 0, {}, true, crlf, 0},
    // Numbers: numberText and one blank, under the fit rule.
    {"number_fits", 0, {number(5)}, false, " 5 ", 3},
    {"number_lineEndFirst", 78, {number(-1.5f)}, false, crlf + "-1.5 ", 5},
};

class StatementBytes : public PrinterChannelTest, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(StatementBytes, SendsExactlyTheseBytesAndLeavesTheColumn) {
    const StatementCase& c = GetParam();
    // Set directly instead of printing up to it, so that the recorded bytes are those of this
    // statement alone.
    PrinterChannel::printerColumn = c.startColumn;
    const std::vector<PrintItem> items = itemsOf(c.items);
    PrinterChannel::print(items, c.endsLine);
    EXPECT_EQ(SimHost::printerBytes, c.expectedBytes);
    EXPECT_EQ(PrinterChannel::printerColumn, c.expectedColumn);
    // The flag stays true after the LF that completes a CR LF pair. It is false after other bytes
    // and when nothing was sent.
    EXPECT_EQ(PrinterChannel::lastByteWasCarriageReturn, !c.expectedBytes.empty() && c.expectedBytes.back() == '\n' &&
                                                             c.expectedBytes.size() >= 2 &&
                                                             c.expectedBytes[c.expectedBytes.size() - 2] == '\r');
}

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
std::string caseName(const ::testing::TestParamInfo<StatementCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Rules, StatementBytes, ::testing::ValuesIn(statementCases), caseName);

TEST_F(PrinterChannelTest, ColumnCarriesOverBetweenStatements) {
    // Each statement sends two bytes but moves one column, since ESC takes no position. After 40
    // of them 80 bytes are out and the column is 40.
    for (int i = 0; i < 40; ++i) PrinterChannel::print({PrintItem::ofText(bytes({27, 'A'}))}, false);
    EXPECT_EQ(PrinterChannel::printerColumn, 40);
    PrinterChannel::print({PrintItem::ofText(repeated(41))}, false);
    // Skips those 80 bytes. A text of 41 from column 40 would need 81 positions, so it starts on a
    // new line.
    EXPECT_EQ(SimHost::printerBytes.substr(80), crlf + repeated(41));
    EXPECT_EQ(PrinterChannel::printerColumn, 41);
}

// ---- Faults -------------------------------------------------------------------------

struct FaultCase {
    DeviceStatus status;
    // Doubles as the error number: the same value is expected as the exit status and from
    // currentErrorNumber.
    int exitStatus;
    const char* reportText;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.reportText << " (" << c.exitStatus << ")"; }

// Two host conditions, Unavailable and UnknownUnit, share error 68; the others in the table have a
// number of their own.
const FaultCase faultCases[] = {
    {DeviceStatus::Unavailable, 68, "Device unavailable"}, {DeviceStatus::UnknownUnit, 68, "Device unavailable"},
    {DeviceStatus::NotReady, 24, "Device timeout"},        {DeviceStatus::WriteFault, 25, "Device fault"},
    {DeviceStatus::OutOfPaper, 27, "Out of paper"},        {DeviceStatus::WriteProtect, 70, "Permission denied"},
    {DeviceStatus::OtherError, 57, "Device I/O error"},
};

class DeviceFault : public PrinterChannelTest, public ::testing::WithParamInterface<FaultCase> {};

// The start of the report up to the address, which is left out because it depends on the failing
// statement.
std::string reportLine(const char* text) { return crlf + text + " in module KORVANEX at address "; }

TEST_P(DeviceFault, FailingWriteStopsAtThatByteAndEndsWithTheReport) {
    const FaultCase& c = GetParam();
    SimHost::failingByteIndex = 3;  // the line feed after the carriage return
    SimHost::failingStatus = c.status;
    // The run ends inside the first print, so the second statement and endProgram are not reached.
    // The port is still closed once, on the way out through the error.
    const int status = SimHost::runToEnd([] {
        PrinterChannel::print({PrintItem::ofText("ab\rcd")}, true);
        PrinterChannel::print({PrintItem::ofText("never")}, true);
        endProgram();
    });
    EXPECT_EQ(status, c.exitStatus);
    EXPECT_EQ(SimHost::printerBytes, "ab\r");
    EXPECT_NE(SimHost::consoleOutput.find(reportLine(c.reportText)), std::string::npos) << SimHost::consoleOutput;
    EXPECT_EQ(SimHost::openCount, 1);
    EXPECT_EQ(SimHost::closeCount, 1);
    EXPECT_EQ(currentErrorNumber(), c.exitStatus);
}

// Whatever condition the host gives for a refused open, the port is unavailable.
TEST_P(DeviceFault, FailingOpenSendsNothingAndClosesNothing) {
    const FaultCase& c = GetParam();
    SimHost::openStatus = c.status;
    const int status = SimHost::runToEnd([] {
        PrinterChannel::print({PrintItem::ofText(""), PrintItem::ofTab(1)}, false);  // no byte yet: no open
        PrinterChannel::print({PrintItem::ofText(bytes({27, 64}))}, false);
        endProgram();
    });
    // The expected status is fixed and not taken from the case, unlike in the write test above.
    EXPECT_EQ(status, RunError::deviceUnavailable);
    EXPECT_EQ(SimHost::printerBytes, "");
    EXPECT_NE(SimHost::consoleOutput.find(reportLine("Device unavailable")), std::string::npos)
        << SimHost::consoleOutput;
    EXPECT_EQ(SimHost::openCount, 1);
    // The open was tried once and refused, so there is nothing to close.
    EXPECT_EQ(SimHost::closeCount, 0);
    EXPECT_FALSE(PrinterChannel::isOpen);
}

INSTANTIATE_TEST_SUITE_P(Classes, DeviceFault, ::testing::ValuesIn(faultCases));

TEST_F(PrinterChannelTest, FailureInAnAutomaticLineEndStopsThere) {
    // The 80 characters take indexes 0 to 79 and the CR takes 80, so everything up to that CR
    // arrives and the remaining ten characters do not.
    SimHost::failingByteIndex = 81;  // the line feed of the automatic line end
    SimHost::failingStatus = DeviceStatus::OutOfPaper;
    const int status = SimHost::runToEnd([] { PrinterChannel::print({PrintItem::ofText(repeated(90))}, true); });
    EXPECT_EQ(status, 27);
    EXPECT_EQ(SimHost::printerBytes, repeated(80) + "\r");
}

TEST_F(PrinterChannelTest, ReportNamesTheFailingStatement) {
    // The first statement uses indexes 0 and 1, so the fault meets the first byte of the second
    // one.
    SimHost::failingByteIndex = 2;
    SimHost::failingStatus = DeviceStatus::NotReady;
    // The two places are taken on separate lines and passed in, so the report can be matched to
    // the second statement and not to the print call itself.
    const StatementPlace first = StatementPlace::here();
    const StatementPlace second = StatementPlace::here();
    SimHost::runToEnd([&] {
        PrinterChannel::print({PrintItem::ofText("ab")}, false, first);
        PrinterChannel::print({PrintItem::ofText("cd")}, false, second);
    });
    const RunError::Location at = RunError::locationOf(second);
    // Room for two groups of four hex digits, the colon and the closing NUL.
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", at.segment, at.offset);
    // The line end after the address makes the match cover the whole of it.
    EXPECT_NE(SimHost::consoleOutput.find(std::string(" at address ") + address + crlf), std::string::npos)
        << SimHost::consoleOutput;
}

// ---- Open and close -------------------------------------------------------------------

TEST_F(PrinterChannelTest, RunThatPrintsNothingNeverTouchesThePort) {
    // With the port refusing to open, any attempt would end the run with an error, so status 0
    // also shows that none was made.
    SimHost::openStatus = DeviceStatus::Unavailable;
    const int status = SimHost::runToEnd([] {
        PrinterChannel::print({PrintItem::ofText(""), PrintItem::ofTab(0), PrintItem::ofTab(1)}, false);
        endProgram();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SimHost::openCount, 0);
    EXPECT_EQ(SimHost::closeCount, 0);
}

TEST_F(PrinterChannelTest, OpensAtTheFirstByteOnlyAndClosesOnceSendingNothing) {
    EXPECT_EQ(SimHost::openCount, 0);
    // An empty text sends no byte and therefore does not open the port.
    PrinterChannel::print({PrintItem::ofText("")}, false);
    EXPECT_EQ(SimHost::openCount, 0);
    PrinterChannel::print({PrintItem::ofText(bytes({27})), PrintItem::ofText("abc")}, false);
    EXPECT_EQ(SimHost::openCount, 1);
    EXPECT_TRUE(PrinterChannel::isOpen);
    PrinterChannel::print({PrintItem::ofText("def")}, true);
    EXPECT_EQ(SimHost::openCount, 1);
    PrinterChannel::print({PrintItem::ofText("gh")}, false);

    // Ending the program closes the port that the earlier statements left open.
    const int status = SimHost::runToEnd([] { endProgram(); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SimHost::printerBytes, bytes({27}) + "abcdef" + crlf + "gh");  // no line end at the close
    EXPECT_EQ(SimHost::closeCount, 1);
    EXPECT_FALSE(PrinterChannel::isOpen);
    // A close on a port that is already closed does nothing, so the count stays at 1.
    PrinterChannel::close();
    EXPECT_EQ(SimHost::closeCount, 1);
}

TEST_F(PrinterChannelTest, PrepareReturnsToTheStartState) {
    // Leaves the column at 3 and the port open, so that prepare has something to undo.
    PrinterChannel::print({PrintItem::ofText("\rabc")}, false);
    PrinterChannel::prepare();
    EXPECT_EQ(PrinterChannel::printerColumn, 0);
    EXPECT_FALSE(PrinterChannel::lastByteWasCarriageReturn);
    EXPECT_FALSE(PrinterChannel::isOpen);
}

// ---- charText -------------------------------------------------------------------------

TEST_F(PrinterChannelTest, CharTextGivesEveryByte) {
    for (int n = 0; n <= 255; ++n) {
        const Text t = charText(n);
        ASSERT_EQ(t.size(), 1u);
        // The cast is needed where char is signed: there byte 200 would read as -56 and not match.
        EXPECT_EQ(static_cast<uint8_t>(t[0]), n);
    }
}

TEST_F(PrinterChannelTest, CharTextOutsideTheByteRangeIsAnIllegalFunctionCall) {
    // The values just outside 0 to 255 on either side, and the two ends of the 16-bit range.
    for (int n : {-1, 256, -32768, 32767}) {
        // Each value ends a run with an error, so the host and the services are set up again
        // before the next.
        SimHost::reset();
        startServices("KORVANEX");
        const int status = SimHost::runToEnd([n] { charText(n); });
        EXPECT_EQ(status, RunError::illegalFunctionCall) << n;
        EXPECT_NE(SimHost::consoleOutput.find(reportLine("Illegal function call")), std::string::npos) << n;
    }
}

}  // namespace
