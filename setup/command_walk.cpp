/*
 * Offers the catalogue's commands in order and sends one only when the answer is exactly Y or y;
 * any other answer, an empty one included, skips it.
 */
#include "console.h"
#include "printer_commands.h"
#include "setup_program.h"

namespace SetupProgram {

SetupState walkCommands() {
    Console::printLine("");
    Console::printLine("ENTER [ Y ] OR <RETURN> TO EACH PROMPT");
    Console::printLine("");
    for (const PrinterCommand& command : printerCommands) {
        Console::print({PrintItem::ofText(command.prompt)}, false);
        const Text answer = Console::inputText("");
        if (answer == "Y" || answer == "y") PrinterCommand::send(command);
    }
    return SetupState::Action;
}

}  // namespace SetupProgram
