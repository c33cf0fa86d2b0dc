// The real baldrixo binary in a pseudo-terminal.
#include <gtest/gtest.h>

#include "pty_session.h"

namespace {
// Plays one whole typewriter session, comparing the screen, the bytes printed and the terminal's
// state after the exit.
const std::string baldrixo = BALDRIXO_BINARY;
}

TEST(BaldrixoEndToEnd, FromTheBannerToQuitWithOneTypedLine) {
    const std::string capture = makeCaptureFile();
    PtySession s(baldrixo, printerAt(capture));
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    EXPECT_EQ(s.row(1), "    ZENTAVOR PRESENTS *DASHOLENT*");
    EXPECT_EQ(s.row(7), "    [ QUIT ] AT LINE PROMPT TERMINATES");
    EXPECT_EQ(s.row(9), "      TAB VALUE IS SET AT --> 0");
    s.send("5\r");
    ASSERT_TRUE(s.waitForText("NOW TYPE YOUR LINE"));
    s.send("Dear Sir\r");
    ASSERT_TRUE(s.waitForText("      TAB VALUE IS SET AT --> 5"));
    // Tab value 5 puts five blanks before the line, and the printed line ends in CR LF.
    EXPECT_EQ(readFileBytes(capture), "     Dear Sir\r\n");
    // The first RETURN passes the start screen shown again; QUIT then ends the program without
    // being printed.
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(readFileBytes(capture), "     Dear Sir\r\n");
    EXPECT_TRUE(PtySession::sameSettings(s.settings(), s.settingsAtStart()));
    EXPECT_TRUE(s.cursorVisible());
}
