// Line entry: the prompt and "? ", one line from the editor, and the answer read from it,
// asked again with "Redo from start" until the line gives one.
#include <optional>
#include <string_view>

#include "answer_reading.h"
#include "console.h"
#include "printer_channel.h"
#include "run_error.h"

namespace Console {

namespace {

// Prompts and messages go out character by character, without the fit rule of print.
void writeCharacters(std::string_view text) {
    for (char c : text) putChar(static_cast<uint8_t>(c));
}

// Shows the prompt, reads a line and ends the row that holds the editing position.
Text enterLine(std::string_view prompt) {
    writeCharacters(prompt);
    writeCharacters("? ");
    Text line = editLine();
    lineEnd();
    return line;
}

// The typed row has already been ended, so the first line end leaves one empty row.
void redoFromStart(std::string_view message) {
    lineEnd();
    if (!message.empty()) {
        writeCharacters(message);
        lineEnd();
    }
    writeCharacters("Redo from start");
    lineEnd();
}

}  // namespace

Text inputText(std::string_view prompt, StatementPlace where) {
    RunError::enterStatement(where);
    PrinterChannel::finishJob();
    for (;;) {
        const Text line = enterLine(prompt);
        if (std::optional<Text> answer = readTextAnswer(line)) {
            Host::presentScreen();
            return std::move(*answer);
        }
        redoFromStart({});
    }
}

float inputNumber(std::string_view prompt, StatementPlace where) {
    RunError::enterStatement(where);
    PrinterChannel::finishJob();
    for (;;) {
        const Text line = enterLine(prompt);
        const NumberAnswer answer = readNumberAnswer(line);
        switch (answer.outcome) {
        case NumberAnswer::Outcome::Value: Host::presentScreen(); return answer.value;
        case NumberAnswer::Outcome::Invalid: redoFromStart({}); break;
        case NumberAnswer::Outcome::Overflow: redoFromStart(RunError::errorText(RunError::overflow)); break;
        case NumberAnswer::Outcome::TypeMismatch: redoFromStart(RunError::errorText(RunError::typeMismatch)); break;
        }
    }
}

}  // namespace Console
