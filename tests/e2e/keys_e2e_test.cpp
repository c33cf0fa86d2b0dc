// Keys on the real baldrixo as slow links and other locales deliver them: a UTF-8 character
// split over two reads by a long gap, in the C locale, and a Latin-1 letter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

TEST(KeysEndToEnd, SplitUtf8AndLatin1ReachThePaperAsTheirLettersInAnyLocale) {
    const std::string capture = makeCaptureFile();
    PtyOptions options = printerAt(capture);
    options.environment.emplace_back("LC_ALL", "C");
    PtySession s(BALDRIXO_BINARY, options);
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    s.send("\r");
    ASSERT_TRUE(s.waitForText("NOW TYPE YOUR LINE"));
    // e-acute as UTF-8 with 200 ms between its bytes (as ssh may deliver it), then a Latin-1
    // e-acute on its own.
    s.send("a\xc3");
    ::usleep(200 * 1000);
    s.send(
        "\xa9"
        "b\xe9"
        "c\r");
    ASSERT_TRUE(s.waitUntil([&] { return countOf(s.screenText(), "--ELSE PRESS <ENTER>? ") == 2; }));
    EXPECT_EQ(readFileBytes(capture),
              " a\x82"
              "b\x82"
              "c\r\n");
    EXPECT_EQ(countOf(s.output(), "\a"), 0u) << "a beep";
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    expectTerminalRestored(s);
}

TEST(KeysEndToEnd, XtermsMetaSendsEscapeModeIsOnWhileRunningAndPutBackAfter) {
    PtySession s(BALDRIXO_BINARY);
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    // Saved, then switched on together with the alternate screen.
    const std::string on = "\x1b[?1036s\x1b[?1049;1036h", back = "\x1b[?1036r";
    EXPECT_EQ(s.output().find(on), 0u) << "switched on before anything is drawn";
    EXPECT_EQ(s.output().find(back), std::string::npos);
    s.send(
        "\x1b"
        "a");  // Alt-a as the mode sends it: a beep, nothing typed
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_GE(countOf(s.output(), "\a"), 1u) << "Alt-a beeps";
    EXPECT_EQ(countOf(s.output(), on), 1u);
    EXPECT_EQ(countOf(s.output(), back), 1u);
    EXPECT_GT(s.output().rfind(back), s.output().find("QUIT"));
    expectTerminalRestored(s);
}

// An xterm description whose alternate screen is not mode 1049: the mode has its own sequence.
TEST(KeysEndToEnd, WithAnotherAlternateScreenTheMetaModeIsSwitchedOnByItself) {
    PtyOptions options;
    options.environment.emplace_back("TERM", "xterm-r6");  // smcup ESC 7 CSI ? 47 h
    PtySession s(BALDRIXO_BINARY, options);
    ASSERT_TRUE(s.waitForText("       --ELSE PRESS <ENTER>? "));
    EXPECT_EQ(s.output().find("\x1b[?1036s\x1b[?1036h\x1b"
                              "7\x1b[?47h"),
              0u);
    s.send(
        "\x1b"
        "a");
    s.send("\rQUIT\r");
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_GE(countOf(s.output(), "\a"), 1u) << "Alt-a beeps";
    EXPECT_EQ(countOf(s.output(), "\x1b[?1036r"), 1u);
    expectTerminalRestored(s);
}

}  // namespace
