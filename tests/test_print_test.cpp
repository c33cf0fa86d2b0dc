// The test print: count arithmetic, exact bytes, fit rule and the re-run question.
#include <gtest/gtest.h>

#include "program_run.h"

using ExpectedPrintout::testPrintBytes;
using ProgramRun::allYesWalkBytes;
using ProgramRun::korvanex;
using ProgramRun::walkAnswers;

namespace {

// Runs the set-up program on scripted answers and compares the printer bytes with the expected
// test print. Each script lists the answers in prompt order: RETURN, the walk, T, a count, then
// the re-run answer and Q. The last test samples the screen at key waits instead.
struct CountCase {
    const char* answer;
    int linesOfEach;
};

class TestPrintCount : public ::testing::TestWithParam<CountCase> {};

}  // namespace

TEST_P(TestPrintCount, PrintsHalfTheClampedWholeCountOfEachSentence) {
    const CountCase c = GetParam();
    EXPECT_EQ(korvanex("\r" + walkAnswers("") + "T\r" + c.answer + "\rN\rQ\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, testPrintBytes(c.linesOfEach)) << "answer " << c.answer;
}

// Halving drops the remainder, so 7 gives 3. 201 is cut to 200 and gives 100, while -4 and an
// empty answer give the same single line as 2.
INSTANTIATE_TEST_SUITE_P(Answers, TestPrintCount,
                         ::testing::Values(CountCase{"7", 3}, CountCase{"2", 1}, CountCase{"3", 1}, CountCase{"", 1},
                                           CountCase{"0", 1}, CountCase{"1", 1}, CountCase{"-4", 1},
                                           CountCase{"200", 100}, CountCase{"201", 100}, CountCase{"2.9", 1},
                                           CountCase{"5", 2}, CountCase{"4.5", 2}));

TEST(TestPrint, ReRunRepeatsWithoutAskingTheCountAndOtherAnswersReturn) {
    // Y and y each print the block again with the count of 7; YES goes back to the action prompt,
    // where Q ends the run.
    EXPECT_EQ(korvanex("\r" + walkAnswers("") + "t\r7\rY\ry\rYES\rQ\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, testPrintBytes(3) + testPrintBytes(3) + testPrintBytes(3));
}

TEST(TestPrint, AfterAnAllYesWalkTheFitRuleEndsThePrinterLineFirst) {
    // The all-yes walk leaves its printer line open, so a line end must come before the first
    // sentence.
    korvanex("\r" + walkAnswers("Y") + "T\r2\rN\rQ\r");
    EXPECT_EQ(SimHost::printerBytes, allYesWalkBytes(36) + "\r\n" + testPrintBytes(1));
}

TEST(TestPrint, CountPromptLayoutAndReturnToTheFullActionPrompt) {
    std::vector<std::string> atCount, atAction;
    int waits = 0;
    SimHost::reset(80);
    SimHost::inputIsConsole = false;  // no key wait after the script runs out
    SimHost::type("\r" + walkAnswers("") + "T\r\rN\r");
    SimHost::runToEnd([&] {
        startServices("KORVANEX");
        SimHost::onKeyWait = [&] {
            // Keys read ahead by the editor while more are waiting are no waits.
            if (SimHost::cursorShape == Host::CursorShape::Hidden) return;
            ++waits;
            // The 21st counted wait is the count prompt; a prompt added or removed earlier shifts
            // this number. Other waits overwrite atAction, which ends up holding the last one.
            std::vector<std::string>& into = waits == 21 ? atCount : atAction;
            into.clear();
            for (int r = 1; r <= 8; ++r) into.push_back(SimHost::trimmedRow(r));
        };
        SetupProgram::start();
    });
    ASSERT_EQ(atCount.size(), 8u);
    EXPECT_EQ(atCount[0], "");
    EXPECT_EQ(atCount[1], "");
    EXPECT_EQ(atCount[2], " ENTER # OF TEST PRINT LINES REQUESTED");
    EXPECT_EQ(atCount[3], " USE A NUMBER BETWEEN [ 2 ] AND [ 200 ]");
    EXPECT_EQ(atCount[4], "");
    EXPECT_EQ(atCount[5], "    --ELSE JUST PRESS <RETURN> ?");
    // After "N" the screen is cleared and the action prompt starts from its empty line.
    EXPECT_EQ(atAction[0], "");
    EXPECT_EQ(atAction[1], "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?");
}
