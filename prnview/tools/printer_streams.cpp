/*
 * Builds printer byte streams in memory. Texts, tabs, line ends and command bytes go through
 * putByte, which keeps a Channel's column in step with its bytes and ends the line at 80. The
 * column carries over from call to call, so what one call leaves behind decides where the next one
 * breaks. Only everyGlyph joins its stream directly, since its lines may run past 80.
 */
#include "printer_streams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PrinterStreams {

const char* const firstSentence = "NOW IS THE TIME FOR ALL GOOD MEN TO COME TO THE AID OF THE COUNTRY";
const char* const secondSentence = "Now is the Time for all Good Men to Come to the Aid of the Country";

const std::array<CatalogueEntry, 18> catalogue = {{
    {{{24}}, 0},
    {{{27, 64}}, 0},
    {{{27, 67, 66}, {27, 50}}, 24},
    {{{27, 67, 88}, {27, 48}}, 18},
    {{{27, 67, 44}, {27, 51, 36}}, 36},
    {{{27, 78, 6}}, 0},
    {{{27, 78, 4}}, 0},
    {{{27, 15}}, 0},
    {{{27, 77}}, 0},
    {{{27, 52}}, 0},
    {{{27, 87, 49}}, 0},
    {{{27, 14}}, 0},
    {{{27, 112, 49}}, 0},
    {{{27, 69}}, 0},
    {{{27, 108, 0}, {27, 108, 5}}, 0},
    {{{27, 108, 0}, {27, 108, 10}}, 0},
    {{{27, 45, 49}}, 0},
    {{{27, 106, reverseFeedByte}}, 0},
}};

namespace {

// Command parameters of 32 or more count as columns too; control bytes other than carriage return
// and backspace leave the column alone. The 80th column ends the line at once, so 80 characters
// followed by lineEnd give an empty line as well.
void putByte(Channel& c, uint8_t b) {
    if (b >= 32) ++c.column;
    else if (b == 13) c.column = 0;
    else if (b == 8 && c.column > 0) --c.column;
    c.bytes.push_back(b);
    if (b == 13) c.bytes.push_back(10);
    if (b >= 32 && c.column == printerWidth) putByte(c, 13);
}

}  // namespace

void printText(Channel& c, const std::string& text) {
    const int length = static_cast<int>(text.size());
    // Text too long for the rest of the line moves to the next one whole. After a full walk from
    // column 0 the column is 28, so the 66-character sentence doesn't fit in the 52 left and a
    // line end goes first.
    if (c.column != 0 && length > printerWidth - c.column) lineEnd(c);
    for (char ch : text) putByte(c, static_cast<uint8_t>(ch));
}

void printTab(Channel& c, int column) {
    const int target = std::max(column - 1, 0) % printerWidth;
    // Past the target already, the tab lands on the next line. The target is at most 79, so the
    // spaces never set off the automatic line end.
    if (target < c.column) lineEnd(c);
    while (c.column < target) putByte(c, ' ');
}

void lineEnd(Channel& c) { putByte(c, 13); }

void walk(Channel& c, const std::array<bool, 18>& answers, int& reverseFeed) {
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (!answers[i]) continue;
        const CatalogueEntry& entry = catalogue[i];
        for (const std::vector<uint8_t>& statement : entry.statements) {
            for (size_t k = 0; k < statement.size(); ++k) {
                // Chosen by position, not by value: entries 15 and 16 hold a 0 of their own that
                // is sent as it stands.
                const bool variable = i == 17 && k + 1 == statement.size();
                putByte(c, variable ? static_cast<uint8_t>(reverseFeed) : statement[k]);
            }
        }
        // Changed only after the entry is sent, for later ones to use: with every answer yes,
        // entry 5 leaves 36 and entry 18 sends it.
        if (entry.setsReverseFeed != 0) reverseFeed = entry.setsReverseFeed;
    }
}

void walkAllYes(Channel& c, int& reverseFeed) {
    std::array<bool, 18> answers{};
    answers.fill(true);
    walk(c, answers, reverseFeed);
}

void testPrint(Channel& c, double answer) {
    // The half is kept here and dropped by the loops: an answer of 5 gives 2.5, so two lines of
    // each sentence.
    const double count = std::floor(std::clamp(answer, 2.0, 200.0)) / 2;
    for (double line = 1; line <= count; ++line) {
        printText(c, firstSentence);
        lineEnd(c);
    }
    printText(c, "\n");
    for (double line = 1; line <= count; ++line) {
        printText(c, secondSentence);
        lineEnd(c);
    }
    printText(c, "\n");
    lineEnd(c);
}

std::vector<uint8_t> testPrintPages(int pages) {
    constexpr int linesPerPage = 66;
    // Two blocks of 100 lines, a line feed after each, and the closing line end make 203. Four
    // pages are 264 lines: one run, then 61 single lines.
    constexpr int linesPerRun = 100 + 1 + 100 + 1 + 1;
    Channel c;
    int lines = 0;
    for (; lines + linesPerRun <= pages * linesPerPage; lines += linesPerRun) testPrint(c, 200);
    for (; lines < pages * linesPerPage; ++lines) {
        printText(c, firstSentence);
        lineEnd(c);
    }
    return c.bytes;
}

std::vector<uint8_t> everyGlyph(int times) {
    std::string codes;
    for (int c = 33; c < 256; ++c) {
        if (c != 127) codes += static_cast<char>(c);
    }
    struct Pitch {
        const char* command;
        size_t perLine;
    };
    const Pitch pitches[] = {{"", 76}, {"\x1bM", 92}, {"\x0f", 130}, {"\x1bp1", 60}};
    // The literals are split because a hex escape takes in every hex digit after it: E or 4
    // directly behind \x1b would become part of the number.
    const char* const styles[] = {"",
                                  "\x1b"
                                  "E",
                                  "\x1b"
                                  "4",
                                  "\x1b"
                                  "E\x1b"
                                  "4",
                                  "\x1b"
                                  "G",
                                  "\x1b"
                                  "-1",
                                  "\x1b"
                                  "W1",
                                  "\x1b"
                                  "W1\x1b"
                                  "4\x1b"
                                  "E"};
    std::string stream;
    for (int time = 0; time < times; ++time) {
        for (const Pitch& pitch : pitches) {
            for (const char* style : styles) {
                stream += std::string("\x1b@") + pitch.command + style;
                // Double-width characters fill two cells, so half as many go on a line, 30 instead
                // of 60 in the last pitch.
                const size_t perLine = std::strstr(style, "W1") ? pitch.perLine / 2 : pitch.perLine;
                for (size_t at = 0; at < codes.size(); at += perLine) stream += codes.substr(at, perLine) + "\r\n";
            }
        }
    }
    return {stream.begin(), stream.end()};
}

void typedLine(Channel& c, int tabColumn, const std::string& text) {
    printTab(c, tabColumn);
    printText(c, " ");
    printText(c, text);
    lineEnd(c);
}

}  // namespace PrinterStreams
