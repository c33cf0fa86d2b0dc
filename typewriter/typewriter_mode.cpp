/*
 * Runs the typewriter loop: show the current tab, read a new one, read a line, then print that
 * line at the tab column. The variant selects the exit word and its banner line, and decides
 * whether the screen width is changed. The tab is held as typed and turned into a whole column for
 * each print, after the exit word check.
 */
#include "typewriter_mode.h"

#include <string_view>

#include "console.h"
#include "printer_channel.h"

namespace TypewriterMode {

namespace {

struct VariantTexts {
    std::string_view exitLine;  // seventh banner line
    std::string_view exitWordCapitals;
    std::string_view exitWordSmall;
};

constexpr VariantTexts setUpTexts{"    [ MENU ] AT LINE PROMPT SHOWS MENU", "MENU", "menu"};
constexpr VariantTexts standAloneTexts{"    [ QUIT ] AT LINE PROMPT TERMINATES", "QUIT", "quit"};

// 1000 is exact in a float, so comparing with == is reliable; 1000.5 does not match and stands as
// a tab.
constexpr float tabResetCode = 1000.0f;

void showBanner(const VariantTexts& texts) {
    Console::printLine("    ZENTAVOR PRESENTS *DASHOLENT*");
    Console::printLine("");
    Console::printLine("    TYPE A LINE --CHECK AND CORRECT ANY");
    Console::printLine("        ERRORS --THEN PRESS <ENTER>");
    Console::printLine("    LINE WILL BE TYPED WITH A LINE-FEED");
    Console::printLine("    AVOID COMMAS & COLONS --REST ARE OK");
    Console::printLine(texts.exitLine);
    Console::printLine("");
}

// Below 1 keeps the old setting, exactly 1000 resets to 0, anything else stands as typed.
float applyTabRule(float answer, float previousTabValue) {
    // An answer of 0.5 after 10 leaves 10 in force. There is no upper limit here, so 500 is stored
    // as it is.
    if (answer < 1.0f) return previousTabValue;
    if (answer == tabResetCode) return 0.0f;
    return answer;
}

}  // namespace

void run(TypewriterVariant variant) {
    const VariantTexts& texts = variant == TypewriterVariant::SetUp ? setUpTexts : standAloneTexts;

    Console::clear();
    if (variant == TypewriterVariant::SetUp) Console::setWidth(80);
    // Being local, the tab starts at 0 on each visit.
    float tabValue = 0;
    showBanner(texts);

    for (;;) {
        Console::print({PrintItem::ofText("      TAB VALUE IS SET AT -->"), PrintItem::ofNumber(tabValue)}, true);
        const float previousTabValue = tabValue;
        Console::printLine("    ENTER A NEW VALUE FROM 1 TO 79");
        Console::printLine("    (TO RESET TAB TO 0 ENTER 1000)");
        tabValue = applyTabRule(Console::inputNumber("       --ELSE PRESS <ENTER>"), previousTabValue);

        Console::printLine("NOW TYPE YOUR LINE");
        const Text typedLine = Console::inputText("");
        // Leaving before the conversion below lets the exit word work even when the tab is too
        // large for int16_t.
        if (typedLine == texts.exitWordCapitals || typedLine == texts.exitWordSmall) break;

        const int16_t tabColumn = wholeNumber(tabValue);
        PrinterChannel::print({PrintItem::ofTab(tabColumn), PrintItem::ofText(" "), PrintItem::ofText(typedLine)},
                              true);
    }

    Console::clear();
    // Undoes the switch to 80 columns made on entry, for the set-up program's own prompts.
    if (variant == TypewriterVariant::SetUp) Console::setWidth(40);
}

}  // namespace TypewriterMode
