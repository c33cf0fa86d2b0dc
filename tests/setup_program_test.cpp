// The set-up program as a whole over the simulated host: title, walk, action prompt, quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "printer_channel.h"
#include "program_run.h"

using ProgramRun::allYesWalkBytes;
using ProgramRun::korvanex;
using ProgramRun::walkAnswers;

namespace {

const std::string emptyWalk = walkAnswers("");
// The walk has 18 entries, so each of these scripts answers the walk and stops short of the action
// prompt. The tests append "Q\r" or "R\r" for that.
const std::string allYes = walkAnswers("Y");

}  // namespace

TEST(TitleScreen, ShowsTheFiveTextsOnAnEmpty40ColumnScreenWithThePromptAfterReturn) {
    std::vector<std::string> rows;
    int cursorRow = 0, cursorColumn = 0, modeSets = 0;
    SimHost::reset(80);
    SimHost::inputIsConsole = false;  // no key wait after the script runs out
    SimHost::type("\rQ\r");
    SimHost::runToEnd([&] {
        startServices("KORVANEX");
        SimHost::onKeyWait = [&] {
            // The hook runs at each key wait; this guard keeps the first picture, the title's,
            // from being overwritten by the walk's.
            if (!rows.empty()) return;
            // row() gives one character per column of the current mode, so comparing with
            // 40-character strings below also checks the width.
            for (int r = 1; r <= Host::screenRows; ++r) rows.push_back(SimHost::row(r));
            cursorRow = SimHost::cursorRow;
            cursorColumn = SimHost::cursorColumn;
            modeSets = SimHost::modeSetCount;
        };
        SetupProgram::start();
    });
    ASSERT_EQ(rows.size(), 25u);
    const std::array<std::pair<int, std::string>, 5> expected{{
        {3, std::string(11, ' ') + "ZENTAVOR *VORTL*"},
        {7, std::string(15, ' ') + "PRESENTS"},
        {11, std::string(8, ' ') + "*QUELLARIND*"},
        {15, std::string(6, ' ') + "--TO GET THE PRINTER READY"},
        {22, std::string(11, ' ') + "PRESS <RETURN>? "},
    }};
    for (int r = 1; r <= 25; ++r) {
        std::string want(40, ' ');
        for (const auto& [row, text] : expected)
            if (row == r) want.replace(0, text.size(), text);
        EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], want) << "row " << r;
    }
    EXPECT_EQ(cursorRow, 22);
    // Eleven blanks and the 16 characters of the prompt fill columns 1 to 27.
    EXPECT_EQ(cursorColumn, 28);
    EXPECT_EQ(modeSets, 1) << "80 columns were already set; only the switch to 40 changes the mode";
}

TEST(TitleScreen, AStartAt40ColumnsStillSwitchesTo80AndBack) {
    korvanex("\r" + emptyWalk + "Q\r", 40);
    EXPECT_GE(SimHost::modeSetCount, 2);
}

TEST(TitleScreen, AnAnswerAtTheReturnWaitSendsNothing) {
    // Status 0 also shows that the program ended through Host::endProcess, since runToEnd gives -1
    // when the body just returns.
    EXPECT_EQ(korvanex("Y\r" + emptyWalk + "Q\r"), 0);
    EXPECT_EQ(SimHost::printerBytes, "");
    EXPECT_EQ(SimHost::openCount, 0) << "a run that prints nothing never opens the port";
}

TEST(CommandWalk, AllYesSendsTheTwentyThreeStatementsInOrder) {
    EXPECT_EQ(korvanex("\r" + allYes + "Q\r"), 0);
    // Entries 4 and 5 are both answered here and the later one decides the reverse feed, hence 36
    // and not 18.
    EXPECT_EQ(SimHost::printerBytes, allYesWalkBytes(36));
    // The walk holds 28 bytes of 32 or above, counting those inside escape sequences, and the
    // expected column is that number. The lower bytes, even the 10 of entry 16, do not change it.
    EXPECT_EQ(PrinterChannel::printerColumn, 28);
}

TEST(CommandWalk, SmallYSendsLikeCapitalAndOtherAnswersSendNothing) {
    struct Case {
        const char* answer;
        bool sends;
    };
    for (Case c : {Case{"y", true}, Case{"  Y  ", true}, Case{"YES", false}, Case{"yes", false}, Case{"N", false},
                   Case{"YY", false}, Case{"", false}}) {
        // The answer under test takes entry 1, so substr(1) drops one Return to keep the walk at
        // 18 answers. A 19th would reach the action prompt.
        std::string keys = "\r" + std::string(c.answer) + "\r" + walkAnswers("").substr(1) + "Q\r";
        korvanex(keys);
        EXPECT_EQ(SimHost::printerBytes, c.sends ? std::string{24} : std::string{}) << '"' << c.answer << '"';
    }
}

TEST(CommandWalk, ReverseFeedSendsTheAmountLeftByThePageLengthEntries) {
    // Builds the 18 answers of a walk: "Y" at the listed entry numbers, counted from 1, and a bare
    // Return elsewhere.
    auto answers = [](std::initializer_list<int> yesEntries) {
        std::string keys;
        for (int entry = 1; entry <= 18; ++entry)
            keys += (std::find(yesEntries.begin(), yesEntries.end(), entry) != yesEntries.end()) ? "Y\r" : "\r";
        return keys;
    };
    korvanex("\r" + answers({18}) + "Q\r");
    // With neither entry 4 nor entry 5 answered the amount is 24; entry 4 makes it 18 and entry 5
    // makes it 36.
    EXPECT_EQ(SimHost::printerBytes, (std::string{27, 106, 24}));

    korvanex("\r" + answers({4, 18}) + "Q\r");
    EXPECT_EQ(SimHost::printerBytes, (std::string{27, 67, 88, 27, 48, 27, 106, 18}));

    // The re-do keeps the amount of the earlier walk.
    korvanex("\r" + answers({5}) + "R\r" + answers({18}) + "Q\r");
    EXPECT_EQ(SimHost::printerBytes, (std::string{27, 67, 44, 27, 51, 36, 27, 106, 36}));

    korvanex("\r" + answers({16}) + "Q\r");
    // The braced list keeps the 0 byte, where a string built from a C literal would stop.
    EXPECT_EQ(SimHost::printerBytes, (std::string{27, 108, 0, 27, 108, 10}));
}

TEST(CommandWalk, TheThirdAllYesWalkEndsThePrinterLineInsideEntrySixteen) {
    korvanex("\r" + allYes + "R\r" + allYes + "R\r" + allYes + "Q\r");
    std::string walk = allYesWalkBytes(36);
    std::string third = walk;
    // Column 56 after two walks; the byte 108 of entry 16's second statement brings it to 80.
    const std::size_t at = walk.find(std::string{27, 108, 10}) + 2;
    // The index is that of the 10, so the line end splits the statement. Its 108 is the walk's
    // 24th byte of 32 or above: 56 + 24 = 80.
    third.insert(at, "\r\n");
    EXPECT_EQ(SimHost::printerBytes, walk + walk + third);
    EXPECT_EQ(SimHost::printerBytes.substr(2 * walk.size() + at - 2, 5), (std::string{27, 108, 13, 10, 10}));
}

TEST(CommandWalk, ShowsEachPromptWithTheAnswerOnItsRow) {
    // The hook runs before readKey finds the queue empty, so the last picture is the one at entry
    // 2.
    const auto rows = ProgramRun::rowsAtLastKeyWait("\rY\r", 6, ProgramRun::korvanexProgram);
    // The script ran out at entry 2: the screen shows the walk's head and two entries.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "ENTER [ Y ] OR <RETURN> TO EACH PROMPT");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "   1. CLEAR PRINTER BUFFER? Y");
    EXPECT_EQ(rows[4], "   2. INITIALIZE (RESET) PRINTER?");
}

TEST(ActionPrompt, UnknownAnswersAreAskedAgainWithOnlyTheQuestionMark) {
    const auto rows =
        ProgramRun::rowsAtLastKeyWait("\r" + emptyWalk + "X\rTy\rtY\r\r", 24, ProgramRun::korvanexProgram);
    ASSERT_EQ(rows.size(), 24u);
    // Rows from the bottom: the waiting "? ", then the four refused answers, then the prompt.
    EXPECT_EQ(rows[23], "?");
    EXPECT_EQ(rows[22], "?");
    EXPECT_EQ(rows[21], "? tY");
    EXPECT_EQ(rows[20], "? Ty");
    EXPECT_EQ(rows[19], " X") << "the prompt's blank wrapped to column 1";
    // The text is exactly 40 characters and fills its row, which pushes the blank and the typed X
    // to the next one.
    EXPECT_EQ(rows[18], "ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT?");
    EXPECT_EQ(rows[17], "");
}

TEST(ActionPrompt, QuitClearsShowsReadyAndEndsAt80ColumnsSendingNothing) {
    EXPECT_EQ(korvanex("\r" + emptyWalk + "Q\r"), 0);
    EXPECT_EQ(SimHost::columns, 80);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(SimHost::trimmedRow(r), "") << "row " << r;
    EXPECT_EQ(SimHost::openCount, 0);
    EXPECT_EQ(SimHost::consoleOutput, "");
    EXPECT_EQ(SimHost::exitStatus, 0);
}

// The x is refused first, so the quit is given at a repeated question.
TEST(ActionPrompt, SmallQAndBlanksAroundTheChoiceQuitToo) { EXPECT_EQ(korvanex("\r" + emptyWalk + "x\r  q  \r"), 0); }

TEST(ActionPrompt, RedoRunsTheWalkAgainWithoutTheTitle) {
    const auto rows = ProgramRun::rowsAtLastKeyWait("\r" + emptyWalk + "r\r", 4, ProgramRun::korvanexProgram);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "ENTER [ Y ] OR <RETURN> TO EACH PROMPT");
    EXPECT_EQ(rows[3], "   1. CLEAR PRINTER BUFFER?");
}
