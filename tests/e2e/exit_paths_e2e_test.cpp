// Every way out of both programs, and the printer faults on the real device path.
// After each: the exit status, the report and key wait (or their absence), the printer
// closed (before the key wait where there is one) with exactly the bytes sent before
// the end, and the terminal as found.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int shortPrinterDeadlineMs = 300;

// How a test drives one program.
struct Program {
    const char* name;
    std::string binary;
    std::string module;
    int screenWidth;
    // The bytes the first printing sends, and the keys that do it as lines of a file.
    std::string firstBytes;
    std::string firstKeysAsLines;
    // From the start, the keys that make the first printing.
    void (*printFirst)(PtySession&);
    // Returns when the program waits at the line entry after the first printing.
    void (*waitAfterFirst)(PtySession&);
    void (*endNormally)(PtySession&);
    // An error report of the program itself, after the first printing; its number and text.
    void (*raiseError)(PtySession&);
    int errorNumber;
    const char* errorText;
    // After the first printing: one more command or line for the printer, and its bytes.
    void (*printMore)(PtySession&);
    // After the first printing: a long run of printing, and its bytes.
    void (*printLong)(PtySession&);
    std::string longBytes;
};

// ---- korvanex: the walk's first entry answered Y sends 24 --------------------------

void korvanexPrintFirst(PtySession& s) {
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("\rY\r");
}

void korvanexWaitAfterFirst(PtySession& s) { ASSERT_TRUE(s.waitForText("   2. INITIALIZE (RESET) PRINTER? ")); }

void korvanexToActionPrompt(PtySession& s) {
    s.send(std::string(17, '\r'));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
}

void korvanexEndNormally(PtySession& s) {
    korvanexToActionPrompt(s);
    s.send("Q\r");
}

void korvanexPrintMore(PtySession& s) { s.send("Y\r"); }

void korvanexPrintLong(PtySession& s) {
    korvanexToActionPrompt(s);
    s.send("T\r200\r");
}

// ---- baldrixo: tab 0, the line "hello" ---------------------------------------------

void baldrixoPrintFirst(PtySession& s) {
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    s.send("\rhello\r");
}

void baldrixoWaitAfterFirst(PtySession& s) {
    ASSERT_TRUE(s.waitUntil([&] { return countOf(s.screenText(), "       --ELSE PRESS <ENTER>? ") == 2; }));
}

void baldrixoEndNormally(PtySession& s) { s.send("\rQUIT\r"); }

// A tab value past the 16-bit range fails when the next line is printed.
void baldrixoRaiseError(PtySession& s) { s.send("40000\rx\r"); }

void baldrixoPrintMore(PtySession& s) { s.send("\rworld\r"); }

const std::string baldrixoLongLine = "The quick brown fox jumps over the lazy dog and back again 0123456789.";

void baldrixoPrintLong(PtySession& s) { s.send("\r" + baldrixoLongLine + "\r"); }

const Program korvanex{"Korvanex",         KORVANEX_BINARY,        "KORVANEX",          40,      "\x18", "\nY\n",
                       korvanexPrintFirst, korvanexWaitAfterFirst, korvanexEndNormally, nullptr, 0,      nullptr,
                       korvanexPrintMore,  korvanexPrintLong,      testPrintBytes(100)};

const Program baldrixo{"Baldrixo",
                       BALDRIXO_BINARY,
                       "BALDRIXO",
                       80,
                       " hello\r\n",
                       "\nhello\n",
                       baldrixoPrintFirst,
                       baldrixoWaitAfterFirst,
                       baldrixoEndNormally,
                       baldrixoRaiseError,
                       6,
                       "Overflow",
                       baldrixoPrintMore,
                       baldrixoPrintLong,
                       " " + baldrixoLongLine + "\r\n"};

// ---- The ways out -------------------------------------------------------------------

enum class Way {
    NormalEnd,
    ErrorReport,
    Break,           // Ctrl-C typed
    Interrupted,     // SIGINT, as Ctrl-Break
    Terminated,      // SIGTERM
    HungUp,          // SIGHUP
    TerminalClosed,  // the terminal goes away while a line entry waits
    TerminalGone,    // the same, with a session leader that keeps the hang-up signal away
    InputEnds,       // redirected standard input runs out at a line entry
    PrinterFailsMidStatement,
    PrinterStopped,     // a terminal line as printer, stopped by flow control
    PrinterReaderGone,  // the same line, its other end closed
    PrinterOutOfPaper,  // /dev/full
};

struct Case {
    const Program* program;
    Way way;
    const char* wayName;
    int status;          // 0 here: the program's own error number
    const char* report;  // what the screen must show, nullptr for nothing
    bool keyWait;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.program->name) + "_" + info.param.wayName;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.program->name << " " << c.wayName; }

std::vector<Case> exitPaths() {
    std::vector<Case> cases;
    for (const Program* p : {&korvanex, &baldrixo}) {
        cases.push_back({p, Way::NormalEnd, "NormalEnd", 0, nullptr, false});
        if (p->raiseError) cases.push_back({p, Way::ErrorReport, "ErrorReport", p->errorNumber, p->errorText, true});
        cases.push_back({p, Way::Break, "Break", 130, "*Break*", true});
        cases.push_back({p, Way::Interrupted, "SigInt", 130, "*Break*", true});
        cases.push_back({p, Way::Terminated, "SigTerm", 128 + SIGTERM, nullptr, false});
        cases.push_back({p, Way::HungUp, "SigHup", 128 + SIGHUP, nullptr, false});
        cases.push_back({p, Way::TerminalClosed, "TerminalClosed", 128 + SIGHUP, nullptr, false});
        cases.push_back({p, Way::TerminalGone, "TerminalGoneWithoutHangUpSignal", 62, nullptr, false});
        cases.push_back({p, Way::InputEnds, "InputEnds", 62, "Input past end", false});
        cases.push_back({p, Way::PrinterFailsMidStatement, "PrinterFailsMidStatement", 57, "Device I/O error", true});
    }
    return cases;
}

std::vector<Case> printerFaults() {
    std::vector<Case> cases;
    for (const Program* p : {&korvanex, &baldrixo}) {
        cases.push_back({p, Way::PrinterStopped, "StoppedByFlowControl", 24, "Device timeout", true});
        cases.push_back({p, Way::PrinterReaderGone, "ReaderGone", 57, "Device I/O error", true});
        cases.push_back({p, Way::PrinterOutOfPaper, "DevFull", 27, "Out of paper", true});
    }
    return cases;
}

// The printer of one run: a terminal line, a FIFO, or /dev/full.
struct Printer {
    std::unique_ptr<PrinterTerminal> line;
    std::unique_ptr<PrinterFifo> fifo;
    std::string path;
    FileIdentity identity;
    std::string sentBeforeEnd;  // what reached it when the program ended

    const std::string& received(int waitMs = 0) { return line ? line->received(waitMs) : sentBeforeEnd; }
};

class WayOutEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(WayOutEndToEnd, EndsWithTheStatusThePrinterClosedAndTheTerminalAsFound) {
    const Case& c = GetParam();
    const Program& p = *c.program;

    Printer printer;
    if (c.way == Way::PrinterFailsMidStatement) {
        printer.fifo = std::make_unique<PrinterFifo>();
        printer.path = printer.fifo->path();
    } else if (c.way == Way::PrinterOutOfPaper) {
        printer.path = "/dev/full";
    } else {
        printer.line = std::make_unique<PrinterTerminal>();
        printer.path = printer.line->path();
    }
    printer.identity = identityOf(printer.path);
    PtyOptions options = printerAt(printer.path);
    if (c.way == Way::PrinterStopped)
        options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", std::to_string(shortPrinterDeadlineMs));
    options.behindSessionLeader = c.way == Way::TerminalGone;
    if (c.way == Way::InputEnds) {
        options.standardInputFile = makeCaptureFile("keys.txt");
        std::ofstream(options.standardInputFile, std::ios::binary) << p.firstKeysAsLines;
    }

    // A full pipe stops the program part-way through the long printing: the room left after
    // the first printing and the prefill is where it stops.
    std::string expectedBytes = p.firstBytes;
    int pipeSize = 0;
    if (printer.fifo) {
        pipeSize = printer.fifo->shrink();
        const std::size_t room = static_cast<std::size_t>(pipeSize) - p.firstBytes.size();
        const std::size_t stopAt = std::min(p.longBytes.size() / 2, room);
        const std::string prefill(room - stopAt, '~');
        if (!prefill.empty()) printer.fifo->prefill(prefill);
        expectedBytes = prefill + p.firstBytes + p.longBytes.substr(0, stopAt);
    }
    if (c.way == Way::PrinterOutOfPaper) expectedBytes.clear();

    PtySession s(p.binary, options);
    if (c.way != Way::InputEnds) {
        p.printFirst(s);
        if (c.way != Way::PrinterOutOfPaper) p.waitAfterFirst(s);
    }
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    long cpuBeforeHangUp = 0;
    Clock::time_point faultAt{};
    Clock::time_point hungUpAt{};
    switch (c.way) {
    case Way::NormalEnd: p.endNormally(s); break;
    case Way::ErrorReport: p.raiseError(s); break;
    case Way::Break: s.send("\x03"); break;
    case Way::Interrupted: s.signal(SIGINT); break;
    case Way::Terminated: s.signal(SIGTERM); break;
    case Way::HungUp: s.signal(SIGHUP); break;
    case Way::TerminalClosed:
    case Way::TerminalGone:
        cpuBeforeHangUp = cpuMillisecondsWithChildren(s.pid());
        hungUpAt = Clock::now();
        s.hangUp();
        break;
    case Way::InputEnds: break;
    case Way::PrinterFailsMidStatement:
        p.printLong(s);
        ASSERT_TRUE(s.waitUntil([&] { return printer.fifo->bytesQueued() == pipeSize; }))
            << printer.fifo->bytesQueued() << " of " << pipeSize << " bytes in the pipe";
        // The program now waits on the full pipe: what is in it is all it has sent.
        printer.sentBeforeEnd = printer.fifo->peekQueued();
        printer.fifo->closeReader();
        break;
    case Way::PrinterStopped:
        printer.line->stopOutput();
        faultAt = Clock::now();
        p.printMore(s);
        break;
    case Way::PrinterReaderGone:
        printer.line->closeReader();
        p.printMore(s);
        break;
    case Way::PrinterOutOfPaper: break;
    }

    std::string reportLine = c.report == nullptr ? "" : c.report;
    const bool breakEnd = c.way == Way::Break || c.way == Way::Interrupted;
    if (c.report != nullptr && !breakEnd) reportLine += " in module " + p.module + " at address ";
    if (c.keyWait) {
        ASSERT_TRUE(s.waitForText(keyWaitText)) << s.screenText();
        if (c.way == Way::PrinterStopped) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - faultAt).count();
            EXPECT_GE(waited, shortPrinterDeadlineMs) << "gave up before the deadline";
            EXPECT_LT(waited, shortPrinterDeadlineMs + 3000) << "the deadline was not kept";
        }
        EXPECT_NE(pcScreenText(s, p.screenWidth).find(reportLine), std::string::npos) << s.screenText();
        EXPECT_FALSE(holdsDescriptorOn(s.pid(), printer.identity)) << "the printer is still open at the key wait";
        if (printer.line && c.way != Way::PrinterReaderGone) {
            EXPECT_TRUE(printer.line->settingsRestored()) << "the printer line's settings were not put back";
        }
        EXPECT_EQ(printer.received(), expectedBytes);
        // Past the key wait's pause it still waits; then a key ends it.
        ::usleep(400 * 1000);
        EXPECT_EQ(s.waitForExit(0), -1) << "ended without waiting for a key";
        s.send("x");
    }

    const bool terminalGone = c.way == Way::TerminalClosed || c.way == Way::TerminalGone;
    const int status = s.waitForExit(terminalGone ? 1000 : 10000);
    if (terminalGone) {
        ASSERT_NE(status, -1) << "still running a second after the terminal was closed";
        const long cpuAfterHangUp = cpuMilliseconds(s.resourceUsage()) - cpuBeforeHangUp;
        RecordProperty("cpuAfterHangUpMs", std::to_string(cpuAfterHangUp));
        const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungUpAt).count();
        RecordProperty("endedAfterHangUpMs", std::to_string(ended));
        EXPECT_LT(cpuAfterHangUp, 200) << "busy after the hang-up";
    }
    EXPECT_EQ(status, c.status);

    if (c.way == Way::PrinterStopped) {
        printer.line->resumeOutput();  // the byte that timed out must not come after all
        EXPECT_EQ(printer.received(200), expectedBytes);
    }
    EXPECT_EQ(printer.received(), expectedBytes);
    if (printer.line && c.way != Way::PrinterReaderGone) {
        EXPECT_TRUE(printer.line->settingsRestored()) << "the printer line's settings were not put back";
    }

    if (terminalGone) return;  // nothing more to look at
    // After the end the shell's own screen is back, as wide as the terminal, with the report
    // repeated on standard error.
    const std::string screen = lastScreenShown(s, 80);
    if (!c.keyWait) {
        EXPECT_EQ(screen.find(keyWaitText), std::string::npos);
    }
    if (c.report == nullptr) {
        EXPECT_EQ(screen.find(" in module "), std::string::npos) << "no report expected:\n" << s.screenText();
    } else if (!c.keyWait) {
        EXPECT_NE(screen.find(reportLine), std::string::npos) << s.screenText();
    }
    expectTerminalRestored(s);
}

INSTANTIATE_TEST_SUITE_P(ExitPaths, WayOutEndToEnd, ::testing::ValuesIn(exitPaths()), caseName);
INSTANTIATE_TEST_SUITE_P(PrinterFaults, WayOutEndToEnd, ::testing::ValuesIn(printerFaults()), caseName);

}  // namespace
