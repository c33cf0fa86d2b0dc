#include "console.h"
#include "printer_commands.h"
#include "setup_program.h"

namespace SetupProgram {

SetupState walkCommands() {
    Console::print({PrintItem::ofText("")}, true);
    Console::print({PrintItem::ofText("ENTER [ Y ] OR <RETURN> TO EACH PROMPT")}, true);
    Console::print({PrintItem::ofText("")}, true);
    for (const PrinterCommand& command : printerCommands) {
        Console::print({PrintItem::ofText(command.prompt)}, false);
        const Text answer = Console::inputText("");
        if (answer == "Y" || answer == "y") PrinterCommand::send(command);
    }
    return SetupState::Action;
}

}  // namespace SetupProgram
