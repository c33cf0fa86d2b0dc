/*
 * Holds the table of printer commands and sends one entry to the printer channel, byte by byte and
 * without a line end. Entries are linked by one shared amount: the page-length commands set it,
 * and the reverse line feed sends it as its last byte, so what that command sends depends on what
 * was sent before.
 */
#include "printer_commands.h"

#include "printer_channel.h"
#include "setup_program.h"

namespace {

using Statement = PrinterCommand::Statement;

constexpr Statement bytes1(uint8_t a) { return {{a, 0, 0}, 1, false}; }
constexpr Statement bytes2(uint8_t a, uint8_t b) { return {{a, b, 0}, 2, false}; }
constexpr Statement bytes3(uint8_t a, uint8_t b, uint8_t c) { return {{a, b, c}, 3, false}; }
// The closing 0 only holds the place; the flag makes send replace it, so with the starting amount
// of 24 the bytes are 27, 106, 24.
constexpr Statement reverseFeed() { return {{27, 106, 0}, 3, true}; }
constexpr Statement none{};

}  // namespace

// Lives with the catalogue, whose reverse line feed sends it and whose answers set it.
float SetupProgram::reverseFeedAmount = 24;

// The number after the statements must equal how many are filled in, since send trusts it and
// would otherwise skip one or print an empty one. A closing {} leaves the amount unchanged.
const std::array<PrinterCommand, 18> printerCommands{{
    {"   1. CLEAR PRINTER BUFFER", {bytes1(24), none}, 1, {}},
    {"   2. INITIALIZE (RESET) PRINTER", {bytes2(27, 64), none}, 1, {}},
    {"   3. SET 66 LINE PAGE", {bytes3(27, 67, 66), bytes2(27, 50)}, 2, 24.0f},
    {"   4. SET 88 LINE PAGE", {bytes3(27, 67, 88), bytes2(27, 48)}, 2, 18.0f},
    {"   5. SETS 44 LINE PAGE", {bytes3(27, 67, 44), bytes3(27, 51, 36)}, 2, 36.0f},
    {"   6. SKIP OVER PERF 6 LINES", {bytes3(27, 78, 6), none}, 1, {}},
    {"   7. SKIP OVER PERF 4 LINES", {bytes3(27, 78, 4), none}, 1, {}},
    {"   8. CONDENSED MODE (16.7 CPI)", {bytes2(27, 15), none}, 1, {}},
    {"   9. ELITE MODE (12 CPI)", {bytes2(27, 77), none}, 1, {}},
    {"  10. SETS ITALICS MODE", {bytes2(27, 52), none}, 1, {}},
    {"  11. SETS DOUBLE WIDE MODE", {bytes3(27, 87, 49), none}, 1, {}},
    {"  12. BOLD & WIDE FOR 1 LINE", {bytes2(27, 14), none}, 1, {}},
    {"  13. SETS PROPORTIONAL", {bytes3(27, 112, 49), none}, 1, {}},
    {"  14. SETS EMPHASIZED MODE", {bytes2(27, 69), none}, 1, {}},
    {"  15. SET L MARGIN @ 5", {bytes3(27, 108, 0), bytes3(27, 108, 5)}, 2, {}},
    {"  16. SET L MARGIN @ 10", {bytes3(27, 108, 0), bytes3(27, 108, 10)}, 2, {}},
    {"  17. SET UNDERLINED PRINT", {bytes3(27, 45, 49), none}, 1, {}},
    {"  18. REVERSE LINE FEED 1 LINE", {reverseFeed(), none}, 1, {}},
}};

void PrinterCommand::send(const PrinterCommand& command) {
    for (int s = 0; s < command.statementCount; ++s) {
        const Statement& statement = command.statements[static_cast<std::size_t>(s)];
        // Each byte travels as its own one-character text.
        Text texts[3];
        // One-byte texts keep the fit rule from breaking a sequence: at column 78 of 80, a
        // three-byte text would get a line end ahead of it, while a single byte always fits.
        PrintItem items[3];
        for (int i = 0; i < statement.length; ++i) {
            const bool fromAmount = statement.endsWithReverseFeedAmount && i == statement.length - 1;
            // charText raises an illegal function call outside 0..255, so the amount must stay in
            // that range.
            const int byte = fromAmount ? wholeNumber(SetupProgram::reverseFeedAmount)
                                        : statement.bytes[static_cast<std::size_t>(i)];
            texts[i] = charText(byte);
            items[i] = PrintItem::ofText(texts[i]);
        }
        PrinterChannel::print(std::span<const PrintItem>(items, statement.length), false);
    }
    // Reached only after every statement has been printed, because a failing print does not
    // return.
    if (command.setsReverseFeedAmount) SetupProgram::reverseFeedAmount = *command.setsReverseFeedAmount;
}
