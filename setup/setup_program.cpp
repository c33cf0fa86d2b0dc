// The set-up program's states, run one after another without nesting.
#include "setup_program.h"

#include "typewriter_mode.h"

namespace SetupProgram {

// Each state function returns the state to run next, so a long session does not deepen the call
// stack.
void start() {
    SetupState state = SetupState::Title;
    for (;;) {
        switch (state) {
        case SetupState::Title: state = showTitle(); break;
        case SetupState::Walk: state = walkCommands(); break;
        case SetupState::Action: state = actionPrompt(); break;
        case SetupState::Test: state = testPrint(); break;
        case SetupState::Typewriter: state = typewriter(); break;
        // Sets no next state: the loop ends only because this call ends the program.
        case SetupState::Quit: quit();
        }
    }
}

SetupState typewriter() {
    TypewriterMode::run(TypewriterVariant::SetUp);
    return SetupState::Action;
}

}  // namespace SetupProgram
