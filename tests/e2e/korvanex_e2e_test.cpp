// The real korvanex binary in a pseudo-terminal, its screen read by a terminal emulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "e2e_helpers.h"
#include "expected_printout.h"
#include "pty_session.h"

namespace {

// Drives whole sessions through a fresh process per test: wait for a prompt, send keys, then
// compare the screen, the exit status and, where a capture file stands in for the printer, its
// bytes. Keys follow a wait because the program must have reached its entry first. The terminal
// check comes after waitForExit, since settings are put back by the time the process has ended.
const std::string korvanex = KORVANEX_BINARY;

using ExpectedPrintout::allYesWalkBytes;
using ExpectedPrintout::walkAnswers;

}  // namespace

TEST(KorvanexEndToEnd, TitleScreenAndALineTypedWithEditingKeys) {
    PtySession s(korvanex);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    EXPECT_EQ(s.row(3), std::string(11, ' ') + "ZENTAVOR *VORTL*");
    EXPECT_EQ(s.row(7), std::string(15, ' ') + "PRESENTS");
    EXPECT_EQ(s.row(11), std::string(8, ' ') + "*QUELLARIND*");
    EXPECT_EQ(s.row(15), std::string(6, ' ') + "--TO GET THE PRINTER READY");
    EXPECT_EQ(s.row(22), std::string(11, ' ') + "PRESS <RETURN>?");
    // Rows and columns count from 1: 11 spaces, 15 characters of prompt and its trailing space
    // fill 27 columns, leaving the cursor in 28.
    EXPECT_EQ(s.cursor(), (std::pair{22, 28}));
    EXPECT_TRUE(s.cursorVisible());

    // "abd", Left, Ins, "c", End, Backspace: the line shows "abc".
    s.send("abd\x1b[D\x1b[2~c\x1b[F\x7f");
    // Left puts the cursor on "d", and Ins makes "c" push it along to give "abcd"; End and
    // Backspace then remove the "d". Had "c" overwritten "d", Backspace would have left "ab".
    ASSERT_TRUE(s.waitUntil([&] {
        return s.row(22) == std::string(11, ' ') + "PRESS <RETURN>? abc" && s.cursor() == std::pair{22, 31};
    })) << s.row(22);
    s.send("\r");
    ASSERT_TRUE(s.waitForText("ENTER [ Y ] OR <RETURN> TO EACH PROMPT"));
    EXPECT_EQ(s.row(22), "") << "the title screen was cleared";
    s.send("\x03");
    pressKeyAtTheKeyWait(s, "\r");
    // 128 + 2, the shell's convention for SIGINT, though Ctrl-C arrives here as a key.
    EXPECT_EQ(s.waitForExit(), 130);
    expectTerminalRestored(s);
}

TEST(KorvanexEndToEnd, AllYesWalkIntoACaptureFileSendsTheTwentyThreeStatements) {
    const std::string capture = makeCaptureFile();
    PtySession s(korvanex, printerAt(capture));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\r" + walkAnswers("Y"));
    ASSERT_TRUE(s.waitForText("ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?"));
    // Read while the program still runs, so bytes held back until exit would fail here.
    EXPECT_EQ(readFileBytes(capture), allYesWalkBytes());
    s.send("Q\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(readFileBytes(capture), allYesWalkBytes()) << "quitting sends nothing";
    expectTerminalRestored(s);
}

TEST(KorvanexEndToEnd, OutOfPaperAtTheFirstAcceptedCommandWithTheKeyWait) {
    PtySession s(korvanex, printerAt("/dev/full"));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    // Return passes the title and declines the first prompt, so the Y at the second causes the
    // first write, which /dev/full refuses.
    answerEach(s, "\r\rY\r");
    ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
    // The text sought has 43 characters and cannot fit one 40-column row.
    EXPECT_NE(pcScreenText(s).find("Out of paper in module KORVANEX at address "), std::string::npos) << s.screenText();
    pressKeyAtTheKeyWait(s, "x");
    EXPECT_EQ(s.waitForExit(), 27);
    expectTerminalRestored(s);
}

TEST(KorvanexEndToEnd, AMissingPrinterPathIsDeviceUnavailableAndNoFileIsCreated) {
    const std::string missing = makeCaptureFile() + ".missing";
    PtySession s(korvanex, printerAt(missing));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\rY\r");
    ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
    EXPECT_NE(pcScreenText(s).find("Device unavailable in module KORVANEX"), std::string::npos);
    pressKeyAtTheKeyWait(s, "\r");
    EXPECT_EQ(s.waitForExit(), 68);
    // Opening the printer must not create a regular file under a mistyped path.
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
    expectTerminalRestored(s);
}

TEST(KorvanexEndToEnd, CtrlCAtAnEntryIsTheBreak) {
    PtySession s(korvanex);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    s.send("ab\x03");
    ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
    EXPECT_EQ(s.row(22), std::string(11, ' ') + "PRESS <RETURN>? ab*Break*");
    pressKeyAtTheKeyWait(s, " ");
    EXPECT_EQ(s.waitForExit(), 130);
    expectTerminalRestored(s);
}

TEST(KorvanexEndToEnd, AWholeSessionIntoACaptureFile) {
    const std::string capture = makeCaptureFile();
    PtySession s(korvanex, printerAt(capture));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\r" + walkAnswers("Y"));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    // Test print of 3 lines, one re-run, then the typewriter at tab 10 with two lines, and MENU to
    // get back to Q.
    answerEach(s, "T\r3\rY\rN\rTY\r10\rHELLO\r\rWORLD\r\rMENU\rQ\r");
    EXPECT_EQ(s.waitForExit(), 0);

    const std::string testPrint = testPrintBytes(1);
    // The print appears twice because of the re-run, but the line end before it only once. Tab 10
    // gives each typed line ten leading spaces.
    const std::string expected = allYesWalkBytes() + "\r\n" + testPrint + testPrint + std::string(10, ' ') +
                                 "HELLO\r\n" + std::string(10, ' ') + "WORLD\r\n";
    EXPECT_EQ(readFileBytes(capture), expected);
    expectTerminalRestored(s);
}
