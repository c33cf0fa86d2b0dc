// The printer set-up program: title, command walk, action prompt, test print, quit.
#pragma once

#include <cstdint>

enum class SetupState : uint8_t { Title, Walk, Action, Test, Typewriter, Quit };

namespace SetupProgram {

// Lives for the whole run: the amount the reverse line feed command sends.
extern float reverseFeedAmount;

// The program's entry; runs the states until the program ends.
[[noreturn]] void start();

// The work of each state; each returns the state that follows.
SetupState showTitle();
SetupState walkCommands();
SetupState actionPrompt();
SetupState testPrint();
SetupState typewriter();
[[noreturn]] void quit();

}  // namespace SetupProgram
