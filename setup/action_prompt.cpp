/*
 * Asks what to do after a walk, a test print or a typewriter session and turns the typed answer
 * into the next state. An answer that matches no table entry only repeats the input, without
 * printing the question again. Quitting shows a last message for a moment and leaves through
 * endProgram, which closes the printer channel.
 */
#include <array>
#include <string_view>

#include "console.h"
#include "program_end.h"
#include "setup_program.h"

namespace SetupProgram {

namespace {

struct Choice {
    std::string_view capitals;
    std::string_view small;
    SetupState next;
};

// The whole answer is compared, so "TY" and "ty" match but "Ty" does not.
constexpr std::array<Choice, 4> choices{{
    {"R", "r", SetupState::Walk},
    {"T", "t", SetupState::Test},
    {"TY", "ty", SetupState::Typewriter},
    {"Q", "q", SetupState::Quit},
}};

constexpr float quitDelayCount = 1000;

}  // namespace

SetupState actionPrompt() {
    Console::printLine("");
    Console::print({PrintItem::ofText("ENTER R FOR RE-DO,T TEST,TY TYPE,Q QUIT")}, false);
    for (;;) {
        const Text answer = Console::inputText("");
        for (const Choice& choice : choices) {
            if (answer != choice.capitals && answer != choice.small) continue;
            // walkCommands does not clear the screen itself, whereas testPrint and quit do.
            if (choice.next == SetupState::Walk) Console::clear();
            return choice.next;
        }
    }
}

void quit() {
    Console::clear();
    Console::printLine("");
    Console::printLine("PRINTER IS NOW READY");
    // A pause of empty passes, so the message can be read before the screen goes.
    volatile float counter = 1;
    while (counter <= quitDelayCount) counter = counter + 1;
    // Undoes the 40 columns that showTitle set.
    Console::setWidth(80);
    Console::clear();
    endProgram();
}

}  // namespace SetupProgram
