// The byte streams the two programs send to the printer, rebuilt from their published
// behaviour: the command catalogue, the test print and typed lines, passed through a model
// of their printer channel (column count, fit rule, automatic line end at 80).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace PrinterStreams {

constexpr int printerWidth = 80;

struct Channel {
    std::vector<uint8_t> bytes;
    int column = 0;
};

// Print statements: a text item, a tab item (column counted from 1), a line end.
void printText(Channel& channel, const std::string& text);
void printTab(Channel& channel, int column);
void lineEnd(Channel& channel);

// One entry of the set-up program's command catalogue: up to two printer statements,
// each sent as one-character texts without a line end. An entry whose last byte is
// reverseFeedByte sends the current reverse feed amount there.
struct CatalogueEntry {
    std::vector<std::vector<uint8_t>> statements;
    int setsReverseFeed;  // 0: leaves it alone
};

constexpr uint8_t reverseFeedByte = 0;  // placeholder in entry 18
extern const std::array<CatalogueEntry, 18> catalogue;

// One walk of the catalogue; answers[i] says whether entry i + 1 was answered "Y".
// reverseFeed carries from walk to walk as in the program (24 at start).
void walk(Channel& channel, const std::array<bool, 18>& answers, int& reverseFeed);
void walkAllYes(Channel& channel, int& reverseFeed);

// The test print for the answer given at its count prompt.
void testPrint(Channel& channel, double answer);
extern const char* const firstSentence;
extern const char* const secondSentence;

// Test prints of 200 lines, run again and again, then lines of the first sentence until
// exactly the given number of 11-inch sheets at 6 lines an inch are full: the benchmarks' job.
std::vector<uint8_t> testPrintPages(int pages);

// Every printable code in each pitch and style, again and again: many fonts on a page, box
// drawing and other glyphs squeezed into the head, italic, double width and double strike.
std::vector<uint8_t> everyGlyph(int times);

// One line of the typewriter mode at a tab column.
void typedLine(Channel& channel, int tabColumn, const std::string& text);

}  // namespace PrinterStreams
