// Load on the real programs: a 10,000-character paste into one line entry, test prints of
// 200 lines, and a printer that reads slowly. Nothing may be lost, repeated or kept.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

constexpr std::size_t pasteLength = 10000;
constexpr std::size_t longestLine = 255;
// Growth of the resident set allowed between the first load and the last, in kB: room for
// the allocator's own rounding, far below what a byte kept per key or per line would cost.
constexpr long allowedGrowthKb = 64;

// Small letters and digits: none of them is in a prompt, none is special to line entry.
std::string pasteText() {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (std::size_t i = 0; i < pasteLength; ++i) text.push_back(alphabet[(i * 7 + i / 36) % alphabet.size()]);
    return text;
}

// Sends the paste in one write and waits until every refused character has beeped.
void pasteAndWaitForTheBeeps(PtySession& s, const std::string& paste) {
    const std::size_t before = s.output().size();
    s.send(paste);
    const std::size_t refused = paste.size() - longestLine;
    const bool allBeeped =
        s.waitUntil([&] { return countOf(std::string_view(s.output()).substr(before), "\a") >= refused; }, 20000);
    ASSERT_TRUE(allBeeped) << countOf(std::string_view(s.output()).substr(before), "\a") << " beeps";
    s.waitUntil([] { return false; }, 100);  // anything still on its way
    EXPECT_EQ(countOf(std::string_view(s.output()).substr(before), "\a"), refused);
}

// The line as the screen shows it: its first 255 characters and not one more.
void expectTheLineShown(const PtySession& s, const std::string& paste, int width) {
    const std::string screen = pcScreenText(s, width);
    EXPECT_NE(screen.find(paste.substr(0, longestLine)), std::string::npos) << s.screenText();
    EXPECT_EQ(screen.find(paste.substr(0, longestLine + 1)), std::string::npos) << s.screenText();
}

// Resident and peak size of the process, in kB.
struct Memory {
    long residentKb = 0;
    long peakKb = 0;
};

Memory memoryOf(pid_t pid) { return {statusKilobytes(pid, "VmRSS"), statusKilobytes(pid, "VmHWM")}; }

// The same load again may not make the process bigger than the first time did.
void expectNoGrowth(pid_t pid, Memory afterFirst, const char* what) {
    const Memory now = memoryOf(pid);
    ::testing::Test::RecordProperty("afterTheFirstRssKb", std::to_string(afterFirst.residentKb));
    ::testing::Test::RecordProperty("afterTheFirstPeakKb", std::to_string(afterFirst.peakKb));
    ::testing::Test::RecordProperty(std::string(what) + "RssKb", std::to_string(now.residentKb));
    ::testing::Test::RecordProperty(std::string(what) + "PeakKb", std::to_string(now.peakKb));
    if (!memoryFiguresMeaningful) return;
    EXPECT_LE(now.residentKb - afterFirst.residentKb, allowedGrowthKb)
        << what << ": resident " << afterFirst.residentKb << " kB, then " << now.residentKb;
    EXPECT_LE(now.peakKb - afterFirst.peakKb, allowedGrowthKb)
        << what << ": peak " << afterFirst.peakKb << " kB, then " << now.peakKb;
}

// How the typewriter prints a 255-character line at tab 0: the separator, then a line end
// since the text does not fit the rest of the line, then the text in 80-column lines.
std::string typedLineBytes(const std::string& line) {
    std::string bytes = " \r\n";
    for (std::size_t at = 0; at < line.size(); at += 80) bytes += line.substr(at, 80) + "\r\n";
    return bytes;
}

}  // namespace

TEST(LoadEndToEnd, KorvanexTakesTheFirst255CharactersOfAPasteAndGoesOn) {
    const std::string paste = pasteText();
    PtySession s(korvanex);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    RecordProperty("beforeThePastePeakKb", std::to_string(memoryOf(s.pid()).peakKb));
    pasteAndWaitForTheBeeps(s, paste);
    expectTheLineShown(s, paste, 40);
    const Memory afterFirst = memoryOf(s.pid());

    s.send("\r");
    ASSERT_TRUE(s.waitForText("   1. CLEAR PRINTER BUFFER? "));
    // The same load twice more, at the walk's entries: an answer that is not Y sends nothing.
    pasteAndWaitForTheBeeps(s, paste);
    expectTheLineShown(s, paste, 40);
    s.send("\r");
    ASSERT_TRUE(s.waitForText("   2. INITIALIZE (RESET) PRINTER? "));
    pasteAndWaitForTheBeeps(s, paste);
    s.send("\r");
    ASSERT_TRUE(s.waitForText("   3. SET 66 LINE PAGE? "));
    expectNoGrowth(s.pid(), afterFirst, "afterThreePastes");

    s.send("\x03");
    pressKeyAtTheKeyWait(s, "\r");
    EXPECT_EQ(s.waitForExit(), 130);
    expectTerminalRestored(s);
}

TEST(LoadEndToEnd, BaldrixoPrintsTheFirst255CharactersOfAPasteAndGoesOn) {
    const std::string paste = pasteText();
    const std::string line = paste.substr(0, longestLine);
    const std::string capture = makeCaptureFile();
    PtySession s(baldrixo, printerAt(capture));
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));

    Memory afterFirst;
    for (int pass = 1; pass <= 3; ++pass) {
        s.send("\r");
        ASSERT_TRUE(s.waitUntil([&] {
            const auto [row, column] = s.cursor();
            return row > 1 && column == 3 && s.row(row) == "?" && s.row(row - 1) == "NOW TYPE YOUR LINE";
        })) << s.screenText();
        pasteAndWaitForTheBeeps(s, paste);
        expectTheLineShown(s, paste, 80);
        s.send("\r");
        ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? ")) << "no next line after pass " << pass;
        ASSERT_TRUE(s.waitUntil([&] { return readFileBytes(capture).size() >= pass * typedLineBytes(line).size(); }));
        if (pass == 1) afterFirst = memoryOf(s.pid());
    }
    expectNoGrowth(s.pid(), afterFirst, "afterThreePastes");

    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(readFileBytes(capture), typedLineBytes(line) + typedLineBytes(line) + typedLineBytes(line));
    expectTerminalRestored(s);
}

TEST(LoadEndToEnd, TestPrintsOf200LinesKeepTheMemoryFlat) {
    constexpr int prints = 5;
    const std::string onePrint = testPrintBytes(100);
    const std::string capture = makeCaptureFile();
    PtySession s(korvanex, printerAt(capture));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send(std::string(19, '\r'));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("T\r200\r");

    Memory afterFirst;
    for (int print = 1; print <= prints; ++print) {
        ASSERT_TRUE(s.waitUntil([&] { return readFileBytes(capture).size() == print * onePrint.size(); }, 10000))
            << "print " << print << ": " << readFileBytes(capture).size() << " bytes";
        ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? "));
        if (print == 1) afterFirst = memoryOf(s.pid());
        s.send(print < prints ? "Y\r" : "N\r");
        if (print < prints) s.waitUntil([&] { return s.screenText().find("RE-RUN") == std::string::npos; }, 300);
    }
    expectNoGrowth(s.pid(), afterFirst, "afterFivePrints");

    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("Q\r");
    EXPECT_EQ(s.waitForExit(), 0);
    std::string expected;
    for (int print = 0; print < prints; ++print) expected += onePrint;
    EXPECT_TRUE(readFileBytes(capture) == expected) << readFileBytes(capture).size() << " bytes";
    expectTerminalRestored(s);
}

TEST(LoadEndToEnd, ATestPrintIntoASlowFifoLosesAndRepeatsNoByte) {
    PrinterFifo printer;
    printer.shrink();  // the program has to wait for the reader thousands of times
    std::string received;
    std::jthread slowReader([&] {
        char chunk[32];
        for (;;) {
            pollfd entry{printer.reader(), POLLIN, 0};
            if (::poll(&entry, 1, 20000) <= 0) return;
            const ssize_t n = ::read(printer.reader(), chunk, sizeof chunk);
            if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
            if (n == 0) return;  // the program closed it
            if (n < 0 && errno != EAGAIN) return;
            ::usleep(1000);
        }
    });

    PtySession s(korvanex, printerAt(printer.path()));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send(std::string(19, '\r'));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("T\r200\r");
    ASSERT_TRUE(s.waitForText("RE-RUN TEST (Y/N)? ", 30000));
    s.send("N\r");
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    s.send("Q\r");
    EXPECT_EQ(s.waitForExit(), 0);
    slowReader.join();
    EXPECT_TRUE(received == testPrintBytes(100))
        << received.size() << " of " << testPrintBytes(100).size() << " bytes; first difference at "
        << std::mismatch(received.begin(), received.end(), testPrintBytes(100).begin(), testPrintBytes(100).end())
                   .first -
               received.begin();
    expectTerminalRestored(s);
}
