// The program end: error reports, the key wait, the break end, exit statuses; and the
// start-up echo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "console.h"
#include "printer_channel.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

// Runs a program that does nothing but fail, and returns its exit status. The simulated host keeps
// its state afterwards, so callers can still read the console output and the end message of the
// run.
int failWith(int number) {
    SimHost::reset(80);
    return SimHost::runToEnd([&] {
        startServices("KORVANEX");
        RunError::raise(number);
    });
}

}  // namespace

TEST(ErrorReport, IsWrittenByteForByteThenTheKeyWait) {
    SimHost::reset(80);
    SimHost::type("abc");  // typed before the message: discarded
    const int status = SimHost::runToEnd([] {
        startServices("BALDRIXO");
        RunError::raise(RunError::outOfPaper);
    });
    EXPECT_EQ(status, 27);
    const std::string& out = SimHost::consoleOutput;
    const std::string head = "\r\nOut of paper in module BALDRIXO at address ";
    ASSERT_EQ(out.substr(0, head.size()), head);
    // The address has nine characters: four hexadecimal digits, a colon and four more. The check
    // below accepts a colon at any place, so the one at index 4 is checked by itself.
    const std::string address = out.substr(head.size(), 9);
    EXPECT_TRUE(std::all_of(address.begin(), address.end(), [](char c) {
        return c == ':' || std::isdigit(c) || (c >= 'A' && c <= 'F');
    })) << address;
    EXPECT_EQ(address[4], ':');
    // Taking everything behind the address up to the end of the output also proves that nothing is
    // written after the line end of the key prompt.
    EXPECT_EQ(out.substr(head.size() + 9), "\r\n\r\nHit any key to return to system\r\n");
    EXPECT_EQ(SimHost::pauseCount, 1);
    EXPECT_GE(SimHost::discardCount, 1);
}

TEST(ErrorReport, TextsForEachNumber) {
    const std::pair<int, const char*> table[] = {
        {5, "Illegal function call"}, {6, "Overflow"},          {24, "Device timeout"},   {25, "Device fault"},
        {27, "Out of paper"},         {57, "Device I/O error"}, {62, "Input past end"},   {68, "Device unavailable"},
        {70, "Permission denied"},    {71, "Disk not ready"},   {72, "Disk-media error"}, {99, "Unprintable error"},
    };
    for (auto [number, text] : table) {
        EXPECT_EQ(failWith(number), number);
        // The length is that of the line end, the text and " in ". For "Overflow" that is 2 + 8 +
        // 4 = 14 characters. With " in " included, a longer message that merely begins with the
        // right text fails.
        EXPECT_EQ(SimHost::consoleOutput.substr(0, 2 + std::string(text).size() + 4),
                  "\r\n" + std::string(text) + " in ")
            << number;
    }
}

TEST(ErrorReport, TheSameStatementGivesTheSameAddressAndAnotherStatementAnother) {
    auto addressOf = [](auto&& body) {
        SimHost::reset(80);
        SimHost::runToEnd([&] {
            startServices("KORVANEX");
            body();
        });
        // The offset 12 is the length of " at address ", so the nine characters taken are the
        // address alone. The body must end in an error report, since the address is read from
        // there.
        const auto at = SimHost::consoleOutput.find(" at address ");
        return SimHost::consoleOutput.substr(at + 12, 9);
    };
    // Both statements are refused for their width. Running the same lambda twice shows that the
    // address does not change from run to run; the second lambda is another statement and must be
    // told apart from the first.
    auto first = [] { Console::setWidth(3); };
    auto second = [] { Console::setWidth(4); };
    EXPECT_EQ(addressOf(first), addressOf(first));
    EXPECT_NE(addressOf(first), addressOf(second));
}

TEST(ErrorReport, WithoutAConsoleOnEitherSideThereIsNoKeyWait) {
    // In each pair just one side is missing, which shows that the wait needs a console for input
    // and for output. The exit status stays the error number either way.
    for (auto [in, out] : {std::pair{false, true}, std::pair{true, false}}) {
        SimHost::reset(80);
        SimHost::inputIsConsole = in;
        SimHost::outputIsConsole = out;
        SimHost::runToEnd([] {
            startServices("KORVANEX");
            RunError::raise(RunError::deviceTimeout);
        });
        EXPECT_EQ(SimHost::consoleOutput.find("Hit any key"), std::string::npos);
        EXPECT_EQ(SimHost::exitStatus, 24);
    }
}

TEST(ErrorReport, AnErrorAt40ColumnsInARunStartedAt80RestoresAndClears) {
    SimHost::reset(80);
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        Console::setWidth(40);
        Console::print({PrintItem::ofText("something")}, true);
        RunError::raise(RunError::deviceFault);
    });
    // The report restores the 80 columns of the start and clears the screen, so "something" is
    // gone from row 1. That row stays empty because the report begins with a line end and its text
    // lands lower down.
    EXPECT_EQ(SimHost::columns, 80);
    EXPECT_EQ(SimHost::trimmedRow(1), "");
}

TEST(ProgramEnd, TheNormalEndHasNoOutputNoKeyWaitAndStatusZero) {
    SimHost::reset(80);
    EXPECT_EQ(SimHost::runToEnd([] {
                  startServices("KORVANEX");
                  endProgram();
              }),
              0);
    EXPECT_EQ(SimHost::consoleOutput, "");
    EXPECT_EQ(SimHost::pauseCount, 0);
}

// Three runs cover the cases: a program that never prints neither opens nor closes the printer, a
// failed run closes it without waiting, and a normal end closes it and waits for the confirmation.
TEST(ProgramEnd, ThePrinterIsClosedOnceWhenOpenedAndNeverTouchedOtherwise) {
    SimHost::reset(80);
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        endProgram();
    });
    EXPECT_EQ(SimHost::openCount, 0);
    EXPECT_EQ(SimHost::closeCount, 0);

    SimHost::reset(80);
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        PrinterChannel::print({PrintItem::ofText("A")}, false);
        RunError::raise(RunError::overflow);
    });
    EXPECT_EQ(SimHost::closeCount, 1);
    EXPECT_EQ(SimHost::unconfirmedCloses, 1) << "a failed run does not wait for the printer to confirm";
    EXPECT_EQ(SimHost::printerBytes, "A") << "the end sends no byte";

    SimHost::reset(80);
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        PrinterChannel::print({PrintItem::ofText("A")}, false);
        endProgram();
    });
    EXPECT_EQ(SimHost::closeCount, 1);
    EXPECT_EQ(SimHost::unconfirmedCloses, 0) << "the normal end waits for the printer to take every byte";
}

TEST(ProgramEnd, ANormalEndWhoseLastBytesThePrinterNeverTookIsItsReport) {
    const std::pair<Host::DeviceStatus, int> table[] = {
        {Host::DeviceStatus::NotReady, 24}, {Host::DeviceStatus::OtherError, 57}, {Host::DeviceStatus::OutOfPaper, 27}};
    for (auto [status, number] : table) {
        SimHost::reset(80);
        // The print itself succeeds and the close fails, so the error first shows up in
        // endProgram. What began as a normal end then turns into an error report with that number
        // as exit status.
        SimHost::failingCloseStatus = status;
        SimHost::type("x");
        const int exitStatus = SimHost::runToEnd([] {
            startServices("KORVANEX");
            PrinterChannel::print({PrintItem::ofText("LAST LINE")}, true);
            endProgram();
        });
        EXPECT_EQ(exitStatus, number);
        const std::string text(RunError::errorText(number));
        // The 22 is the length of " in module KORVANEX at", so the comparison stops just before
        // the address, which this test leaves open.
        EXPECT_EQ(SimHost::consoleOutput.substr(0, 2 + text.size() + 22), "\r\n" + text + " in module KORVANEX at")
            << number;
        EXPECT_NE(SimHost::consoleOutput.find("Hit any key to return to system"), std::string::npos);
        // The report ends the program a second time, from within the first end. By then the
        // printer must already count as closed, or this would be 2.
        EXPECT_EQ(SimHost::closeCount, 1) << "the report's own end closes nothing again";
        EXPECT_EQ(SimHost::printerBytes, "LAST LINE\r\n") << "the report sends no byte";
    }
}

TEST(StartUp, No87ValueIsEchoedWithoutLeadingBlanks) {
    // Leading blanks are dropped, while inner and trailing ones stay, as "x y " shows. A value
    // that is empty or all blanks prints nothing, not even the line end.
    const std::pair<const char*, const char*> table[] = {
        {"  soft", "soft\r\n"}, {"x y ", "x y \r\n"}, {"   ", ""}, {"", ""}};
    for (auto [value, echoed] : table) {
        SimHost::reset(80);
        SimHost::environment["NO87"] = value;
        SimHost::runToEnd([] {
            startServices("KORVANEX");
            endProgram();
        });
        EXPECT_EQ(SimHost::consoleOutput, echoed) << '"' << value << '"';
    }
}

TEST(ProgramEnd, TheHostCursorIsLeftAfterTheReportSoTheShellDoesNotOverwriteIt) {
    SimHost::reset(80);
    SimHost::type("x");
    SimHost::runToEnd([] {
        startServices("BALDRIXO");
        Console::clear();
        for (int i = 0; i < 3; ++i) Console::print({PrintItem::ofText("line")}, true);
        // The report discards keys typed before its message, so the key that ends the wait is
        // typed from this hook, once the wait has begun.
        SimHost::onKeyWait = [] { SimHost::type("x"); };
        RunError::raise(RunError::overflow);
    });
    // The three lines fill rows 1 to 3 and leave the cursor on row 4. The line end that opens the
    // report moves it to row 5, the two after the address to row 7 for the prompt, and the last
    // one to row 8, column 1.
    EXPECT_EQ(SimHost::trimmedRow(5).substr(0, 8), "Overflow");
    EXPECT_EQ(SimHost::trimmedRow(7), "Hit any key to return to system");
    EXPECT_EQ(SimHost::cursorRow, 8);
    EXPECT_EQ(SimHost::cursorColumn, 1);
}

// What the host is given to show once more after the screen is gone: the report without its
// line ends, "*Break*" after a break, nothing after the normal end.
TEST(ProgramEnd, TheHostIsGivenTheReportOrTheBreakForAfterTheEnd) {
    failWith(RunError::outOfPaper);
    // The search starts at 2 to pass over the line end that opens the report. It finds the one
    // after the address, and subtracting 2 turns that position into the length of the text between
    // them.
    const std::string report = SimHost::consoleOutput.substr(2, SimHost::consoleOutput.find("\r\n", 2) - 2);
    EXPECT_TRUE(report.starts_with("Out of paper in module KORVANEX at address ")) << report;
    EXPECT_EQ(SimHost::endMessage, report);

    SimHost::reset(80);
    // The break is already waiting when inputText reads, so the program ends there without
    // reaching endProgram, and the end message is the break text instead of a report.
    SimHost::press(Host::Key::named(Host::NamedKey::CtrlBreak));
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        Console::inputText("");
    });
    EXPECT_EQ(SimHost::endMessage, "*Break*");

    SimHost::reset(80);
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        endProgram();
    });
    EXPECT_EQ(SimHost::endMessage, "");
}
