// The typewriter mode in both variants: banner, tab rule, bytes on paper, exit words.
#include <gtest/gtest.h>

#include "program_run.h"

using ProgramRun::baldrixo;
using ProgramRun::korvanex;
using ProgramRun::walkAnswers;

namespace {

// Drives the typewriter mode through scripted answers, both stand-alone and from the set-up
// program, and checks paper, screen and exit status. Each pass of the mode takes two answers,
// first a tab value and then a line, so a bare RETURN before a line keeps the current tab.
struct TabCase {
    const char* answer;
    std::string paper;  // for the typed line HELLO from the start of a printer line
};

class TypewriterTab : public ::testing::TestWithParam<TabCase> {};

// n must not be negative, as the cast would turn it into a huge length.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

}  // namespace

TEST_P(TypewriterTab, PutsTheTypedLineAtTheTabColumn) {
    const TabCase c = GetParam();
    EXPECT_EQ(baldrixo(std::string(c.answer) + "\rHELLO\r\rQUIT\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, c.paper) << "tab answer " << c.answer;
}

// Tabs 0 and 1 both give one blank. Larger values round half to even (2.5 to 2, 3.5 to 4) and wrap
// past 80: 500 leaves 20, 32767 leaves 47. Exactly 1000 resets the tab, but 1000.5 rounds to 1000
// after that check and leaves 40. At 79 the blanks leave no room for HELLO, which moves to the
// next printer line.
INSTANTIATE_TEST_SUITE_P(
    Answers, TypewriterTab,
    ::testing::Values(TabCase{"0", " HELLO\r\n"}, TabCase{"1", " HELLO\r\n"}, TabCase{"10", blanks(10) + "HELLO\r\n"},
                      TabCase{"79", blanks(79) + "\r\nHELLO\r\n"}, TabCase{"80", blanks(80) + "\r\nHELLO\r\n"},
                      TabCase{"500", blanks(20) + "HELLO\r\n"}, TabCase{"1000", " HELLO\r\n"},
                      TabCase{"1000.5", blanks(40) + "HELLO\r\n"}, TabCase{"2.5", blanks(2) + "HELLO\r\n"},
                      TabCase{"3.5", blanks(4) + "HELLO\r\n"}, TabCase{"32767", blanks(47) + "HELLO\r\n"}));

TEST(Typewriter, ATabOf32767Point5OverflowsAtTheNextTypedLineButNotAtTheExitWord) {
    EXPECT_EQ(baldrixo("32767.5\rQUIT\r"), 0);
    // 32767.5 rounds to 32768, one more than a signed 16-bit integer holds. The conversion happens
    // only when a line is printed, so QUIT above still ends normally.
    EXPECT_EQ(baldrixo("32767.5\rHELLO\r"), RunError::overflow);
    EXPECT_EQ(SimHost::printerBytes, "");
    EXPECT_NE(SimHost::consoleOutput.find("Overflow in module BALDRIXO at address "), std::string::npos);
}

TEST(Typewriter, RejectedAnswersKeepTheTabAndTheTabLineShowsIt) {
    const auto rows = ProgramRun::rowsAtLastKeyWait("10\rA\r0.5\rB\r2.5\rC\r", 24, ProgramRun::baldrixoProgram);
    EXPECT_EQ(SimHost::printerBytes, blanks(10) + "A\r\n" + blanks(10) + "B\r\n" + blanks(2) + "C\r\n");
    ASSERT_EQ(rows.size(), 24u);
    std::vector<std::string> tabLines;
    for (const std::string& r : rows)
        if (r.starts_with("      TAB VALUE IS SET AT -->")) tabLines.push_back(r.substr(29));
    // The tab is shown before each answer: 0.5 is refused and 10 stays, while 2.5 is kept
    // unrounded although it prints at column 2.
    EXPECT_EQ(tabLines, (std::vector<std::string>{" 0", " 10", " 10", " 2.5"}));
}

TEST(Typewriter, StandAloneBannerAndCycleLayout) {
    const auto rows = ProgramRun::rowsAtLastKeyWait("", 13, ProgramRun::baldrixoProgram);
    const std::vector<std::string> expected{
        "    ZENTAVOR PRESENTS *DASHOLENT*",
        "",
        "    TYPE A LINE --CHECK AND CORRECT ANY",
        "        ERRORS --THEN PRESS <ENTER>",
        "    LINE WILL BE TYPED WITH A LINE-FEED",
        "    AVOID COMMAS & COLONS --REST ARE OK",
        "    [ QUIT ] AT LINE PROMPT TERMINATES",
        "",
        "      TAB VALUE IS SET AT --> 0",
        "    ENTER A NEW VALUE FROM 1 TO 79",
        "    (TO RESET TAB TO 0 ENTER 1000)",
        "       --ELSE PRESS <ENTER>?",
        "",
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(SimHost::columns, 80) << "the stand-alone variant keeps the width it found";
}

TEST(Typewriter, ExitWordsPerVariant) {
    EXPECT_EQ(baldrixo("\rquit\r"), 0);
    // Case matters for a mixed spelling: Quit is printed as text, as are QUIT. with its full stop
    // and the other variant's word MENU.
    EXPECT_EQ(baldrixo("\rQuit\r\rQUIT.\r\rMENU\r\rQUIT\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, " Quit\r\n QUIT.\r\n MENU\r\n");

    EXPECT_EQ(korvanex("\r" + walkAnswers("") + "TY\r\rQUIT\r\rmenu\rQ\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, " QUIT\r\n");
}

TEST(Typewriter, EachVisitFromTheSetUpProgramStartsAtTabZeroAndReturnsTo40Columns) {
    int status = 0;
    // The second visit keeps its tab with a bare RETURN, so B after a single blank proves that the
    // 30 was not carried over. The script ends without Q, which leaves the action prompt on screen
    // and gives the input-past-end status.
    const auto rows = ProgramRun::rowsAtLastKeyWait("\r" + walkAnswers("") + "ty\r30\rA\r\rMENU\rTY\r\rB\r\rMENU\r", 3,
                                                    ProgramRun::korvanexProgram, &status);
    EXPECT_EQ(status, RunError::inputPastEnd);
    EXPECT_EQ(SimHost::printerBytes, blanks(30) + "A\r\n" + " B\r\n");
    EXPECT_EQ(SimHost::columns, 80) << "the end restores the start mode";
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?") << "back at the full prompt";
}

TEST(Typewriter, AnEmptyLineIsAnEmptyLineOnPaper) {
    baldrixo("12\r\rQUIT\r");
    EXPECT_EQ(SimHost::printerBytes, blanks(12) + "\r\n");
}
