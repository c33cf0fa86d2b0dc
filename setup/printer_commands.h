// The catalogue of printer commands that the command walk offers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct PrinterCommand {
    // One printer statement: a short fixed byte sequence, sent without a line end.
    struct Statement {
        std::array<uint8_t, 3> bytes;
        uint8_t length;
        // The last byte is taken from reverseFeedAmount when the statement is sent.
        bool endsWithReverseFeedAmount;
    };

    std::string_view prompt;
    std::array<Statement, 2> statements;
    uint8_t statementCount;
    // The value reverseFeedAmount takes after the bytes are sent, if any.
    std::optional<float> setsReverseFeedAmount;

    static void send(const PrinterCommand& command);
};

extern const std::array<PrinterCommand, 18> printerCommands;
