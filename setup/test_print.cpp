/*
 * Prints a block of lines in capitals and a block in mixed case, then offers to do it again. The
 * line count is asked for once, and a re-run uses the same count. Any answer other than Y or y
 * leads back to the action prompt.
 */
#include <cmath>
#include <string_view>

#include "console.h"
#include "printer_channel.h"
#include "setup_program.h"

namespace SetupProgram {

namespace {

constexpr std::string_view firstSentence = "NOW IS THE TIME FOR ALL GOOD MEN TO COME TO THE AID OF THE COUNTRY";
constexpr std::string_view secondSentence = "Now is the Time for all Good Men to Come to the Aid of the Country";

// Clamped to 2..200, rounded down, halved: the number of lines of each sentence.
float askTestLineCount() {
    Console::clear();
    Console::printLine("");
    Console::printLine("");
    Console::printLine(" ENTER # OF TEST PRINT LINES REQUESTED");
    Console::printLine(" USE A NUMBER BETWEEN [ 2 ] AND [ 200 ]");
    Console::printLine("");
    Console::print({PrintItem::ofText("    --ELSE JUST PRESS <RETURN>")}, false);
    float testLineCount = Console::inputNumber(" ");
    // A zero or negative answer also ends up as 2, which prints one line of each sentence.
    if (testLineCount < 2) testLineCount = 2;
    if (testLineCount > 200) testLineCount = 200;
    // An odd number leaves a half: 5 gives 2.5, and the loop in printSentenceLines runs for 1 and
    // 2 only, so four lines are printed in all.
    return std::floor(testLineCount) / 2;
}

void printSentenceLines(std::string_view sentence, float testLineCount) {
    const float limit = testLineCount;
    for (float counter = 1; counter <= limit; counter = counter + 1)
        PrinterChannel::print({PrintItem::ofText(sentence)}, true);
}

}  // namespace

SetupState testPrint() {
    const float testLineCount = askTestLineCount();
    Console::clear();
    const Text lineFeed = charText(10);
    for (;;) {
        printSentenceLines(firstSentence, testLineCount);
        // The sentence before has already ended its line, so this lone line feed leaves one empty
        // line between the blocks.
        PrinterChannel::print({PrintItem::ofText(lineFeed)}, false);
        printSentenceLines(secondSentence, testLineCount);
        // Here the line end follows the line feed, so the paper moves on two lines after the
        // second block.
        PrinterChannel::print({PrintItem::ofText(lineFeed)}, true);

        Console::clear();
        Console::printLine("");
        Console::print({PrintItem::ofText("RE-RUN TEST (Y/N)")}, false);
        const Text answer = Console::inputText("");
        if (answer != "Y" && answer != "y") break;
    }
    Console::clear();
    return SetupState::Action;
}

}  // namespace SetupProgram
