/*
 * Shows the title screen, waits for an input line whose text is ignored, and goes on to the
 * command walk. It also sets state that outlives the screen: the 40 column width, which stays
 * until quit, and the starting reverseFeedAmount.
 */
#include "console.h"
#include "setup_program.h"

namespace SetupProgram {

namespace {

void printEmptyLines(int count) {
    for (int i = 0; i < count; ++i) Console::printLine("");
}

}  // namespace

SetupState showTitle() {
    Console::setWidth(80);
    Console::setWidth(40);
    // The same amount as command 3 sets, so a reverse line feed has a value to send even if no
    // page length was chosen.
    reverseFeedAmount = 24;
    Console::clear();
    Console::locate(3, 12);
    Console::printLine("ZENTAVOR *VORTL*");
    printEmptyLines(3);
    Console::print({PrintItem::ofTab(16), PrintItem::ofText("PRESENTS")}, true);
    Console::locate(11, 9);
    Console::printLine("*QUELLARIND*");
    printEmptyLines(3);
    Console::print({PrintItem::ofTab(7), PrintItem::ofText("--TO GET THE PRINTER READY")}, true);
    Console::locate(22, 12);
    Console::print({PrintItem::ofText("PRESS <RETURN>")}, false);
    Console::inputText("");
    Console::clear();
    return SetupState::Walk;
}

}  // namespace SetupProgram
