// The terminal description decides the output: no escapes at all where $TERM is dumb or empty,
// and nothing an entry lacks (vt100: no insert or delete character, no column address, no
// alternate screen, no cursor hiding), with the same cells on the screen.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

const std::string baldrixo = BALDRIXO_BINARY;

PtyOptions withTerm(const std::string& term) {
    PtyOptions options = printerAt("/dev/null");
    options.environment.emplace_back("TERM", term);
    return options;
}

TEST(TerminalTypesEndToEnd, DumbOrNoTermGetsPlainLinesWithoutEscapes) {
    for (const std::string term : {"dumb", ""}) {
        PtySession s(baldrixo, withTerm(term));
        ASSERT_TRUE(s.waitForText("--ELSE PRESS <ENTER>?")) << "TERM=" << term << "\n" << s.screenText();
        s.send("\r");
        ASSERT_TRUE(s.waitForText("NOW TYPE YOUR LINE")) << "TERM=" << term;
        s.send("QUIT\r");
        EXPECT_EQ(s.waitForExit(), 0) << "TERM=" << term;
        EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "TERM=" << term << ": an escape was sent";
        EXPECT_NE(s.output().find("    ZENTAVOR PRESENTS *DASHOLENT*\r\n"), std::string::npos) << "TERM=" << term;
    }
}

TEST(TerminalTypesEndToEnd, Vt100GetsOnlyWhatItsEntryHas) {
    PtySession s(baldrixo, withTerm("vt100"));
    ASSERT_TRUE(s.waitForText("--ELSE PRESS <ENTER>?"));
    s.send("\r");
    ASSERT_TRUE(s.waitForText("NOW TYPE YOUR LINE"));
    std::string line;
    for (int i = 0; i < 120; ++i) line.push_back(static_cast<char>('A' + i % 26));
    s.send(line);
    ASSERT_TRUE(s.waitForText(line.substr(100)));
    s.send("\x0b");                               // Home
    for (int i = 0; i < 10; ++i) s.send("\x1c");  // Right
    s.send(
        "\x12"
        "X");  // Ins, then a character in mid-line
    const std::string shifted = "? " + line.substr(0, 10) + "X" + line.substr(10, 67);
    ASSERT_TRUE(s.waitUntil([&] {
        return s.row(24).starts_with(shifted) || s.screenText().find(shifted) != std::string::npos;
    })) << s.screenText();
    s.send("\x03");
    ASSERT_TRUE(s.waitForText(keyWaitText));
    pressKeyAtTheKeyWait(s, "x");
    EXPECT_EQ(s.waitForExit(), 130) << "the break's status";
    const std::string& out = s.output();
    EXPECT_EQ(out.find("\x1b[@"), std::string::npos) << "insert character";
    EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9]*[@PG]"))) << "insert, delete, column address";
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos) << "alternate screen";
    EXPECT_EQ(out.find("\x1b[?25l"), std::string::npos) << "cursor hiding";
    EXPECT_FALSE(s.altScreenUsed());
}

}  // namespace

namespace {

// Keys from a file, the screen on the terminal: raw mode is entered on no terminal, so the output
// terminal keeps its output processing unless the program switches it off, and every line feed
// the renderer sends to go down one row would come with a carriage return.
TEST(TerminalTypesEndToEnd, KeysFromAFileGetTheSameCellsOnTheTerminal) {
    PtyOptions options = printerAt("/dev/null");
    options.standardInputFile = makeCaptureFile("keys.txt");
    std::ofstream(options.standardInputFile, std::ios::binary) << "\rHELLO THERE\r\rQUIT\r";
    PtySession s(baldrixo, options);
    EXPECT_EQ(s.waitForExit(), 0);
    ASSERT_FALSE(s.screensBeforeClear().empty());
    const std::string last = s.screensBeforeClear().back();
    const std::string afterLine = "? HELLO THERE" + std::string(67, ' ') + "\n      TAB VALUE IS SET AT --> 0";
    EXPECT_NE(last.find(afterLine), std::string::npos) << last;
    EXPECT_NE(last.find("\n       --ELSE PRESS <ENTER>? "), std::string::npos) << last;
    expectTerminalRestored(s);
}

}  // namespace
