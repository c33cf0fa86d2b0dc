// Standard output or input that is not a terminal: the screen as lines of text, and input
// lines typed as keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "line_input.h"
#include "stream_screen.h"

namespace {

using Host::Key;
using Host::NamedKey;

// Rows and columns count from 1. The length comes from size(), not from a terminator, and the cast
// hands each char over as an unsigned cell byte, so values such as 0xb0 keep their code.
void put(StreamScreen::State& s, int row, int column, const std::string& text) {
    StreamScreen::writeCells(s, row, column, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<int>(text.size()));
}

TEST(StreamScreen, WritesTheTextWithItsLineEnds) {
    auto s = StreamScreen::makeState(true);
    // Column 12 leaves eleven cells before the text, and the expected output fills them with
    // eleven spaces.
    put(s, 3, 12, "ZENTAVOR");
    StreamScreen::lineEnd(s);
    // A second line end with no text in between gives an empty line.
    StreamScreen::lineEnd(s);
    // With UTF-8 on, each of these two cells becomes one character of three bytes: 0x01 gives e2
    // 98 ba and 0xb0 gives e2 96 91.
    put(s, 5, 1, "\x01\xb0");
    StreamScreen::lineEnd(s);
    EXPECT_EQ(StreamScreen::takeOutput(s), "           ZENTAVOR\n\n\xe2\x98\xba\xe2\x96\x91\n");
    auto ascii = StreamScreen::makeState(false);
    // Without UTF-8, a cell that has no plain ASCII form becomes one question mark, so four cells
    // stay four characters.
    put(ascii, 1, 1, "\x01 A\x82");
    StreamScreen::lineEnd(ascii);
    EXPECT_EQ(StreamScreen::takeOutput(ascii), "? A?\n");
}

TEST(StreamScreen, APromptGoesOutBeforeTheLineEndsAndNothingTwice) {
    auto s = StreamScreen::makeState(true);
    put(s, 22, 12, "PRESS <RETURN>");
    // The prompt's 14 characters fill columns 12 to 25, so column 26 continues the line with no
    // padding.
    put(s, 22, 26, "? ");
    StreamScreen::present(s);
    EXPECT_EQ(StreamScreen::takeOutput(s), "           PRESS <RETURN>? ");
    put(s, 22, 28, "abc");
    StreamScreen::present(s);
    // The second call has no new text to add, and the take above already removed the prompt, so
    // only "abc" and its line end remain.
    StreamScreen::present(s);
    StreamScreen::lineEnd(s);
    EXPECT_EQ(StreamScreen::takeOutput(s), "abc\n");
}

TEST(StreamScreen, ClearsMovesAndOtherRowsStartNewLinesButWriteNothingThemselves) {
    auto s = StreamScreen::makeState(true);
    put(s, 5, 1, "ONE");
    StreamScreen::clear(s);
    // Rows of nothing but spaces must add neither padding nor line ends.
    for (int row = 1; row <= 25; ++row) put(s, row, 1, std::string(40, ' '));
    EXPECT_EQ(StreamScreen::takeOutput(s), "");
    // This is the same row as ONE, yet it starts a new line because the screen was cleared in
    // between.
    put(s, 5, 1, "TWO");
    put(s, 9, 1, "THREE");
    StreamScreen::present(s);
    EXPECT_EQ(StreamScreen::takeOutput(s), "ONE\nTWO\nTHREE");
}

TEST(StreamScreen, ConsoleBytesFollowTheScreenText) {
    auto s = StreamScreen::makeState(true);
    put(s, 22, 1, "? ab");
    // Of the control bytes only the line feeds reach the output; the carriage returns and the bell
    // are dropped.
    const std::string report = "*Break*\r\nHit any key\a\r\n";
    StreamScreen::writeConsole(s, reinterpret_cast<const uint8_t*>(report.data()), report.size());
    // The report ended its own line, so moving to row 1 adds no further line end before X.
    put(s, 1, 1, "X");
    StreamScreen::present(s);
    EXPECT_EQ(StreamScreen::takeOutput(s), "? ab*Break*\nHit any key\nX");
}

// The input arrives in reads of readSize bytes.
std::vector<Key> keysOf(const std::string& input, bool utf8, bool ended, std::size_t readSize) {
    LineInput::State s;
    s.utf8 = utf8;
    for (std::size_t at = 0; at < input.size(); at += readSize)
        LineInput::feed(s, reinterpret_cast<const uint8_t*>(input.data()) + at, std::min(readSize, input.size() - at));
    // Without this call a last line that has no line end gives no keys.
    if (ended) LineInput::finish(s);
    std::vector<Key> keys;
    Key key;
    while (LineInput::take(s, key)) {
        keys.push_back(key);
        // Once the input has ended, take() returns this key on every call, so the loop must stop
        // itself after storing it once.
        if (key.name == NamedKey::EndOfInput) break;
    }
    return keys;
}

TEST(LineInput, TypesEachLineThenEnter) {
    // Enter and a lone CR in the input are the same key, code 13.
    const Key enter = Key::of(13);
    const Key end = Key::named(NamedKey::EndOfInput);
    struct Case {
        const char* what;
        std::string input;
        bool utf8;
        bool ended;
        std::vector<Key> keys;
    };
    const std::vector<Case> cases = {
        {"lines", "Y\n\nab\n", true, true, {Key::of('Y'), enter, enter, Key::of('a'), Key::of('b'), enter, end}},
        {"CR before LF dropped", "Y\r\n", true, true, {Key::of('Y'), enter, end}},
        {"a lone CR stays", "a\rb\n", true, true, {Key::of('a'), Key::of(13), Key::of('b'), enter, end}},
        {"a last line without its end", "ab", true, true, {Key::of('a'), Key::of('b'), enter, end}},
        {"nothing of a line before its end", "ab", true, false, {}},
        {"UTF-8 to code page 437",
         "\xc3\xa9\xe2\x82\xac\n",
         true,
         true,
         {Key::of(130), Key::named(NamedKey::OtherKey), enter, end}},
        {"bytes as they are without UTF-8", "\xc3\xa9\n", false, true, {Key::of(0xC3), Key::of(0xA9), enter, end}},
        {"control bytes are typed",
         std::string("\x03\b\0\n", 4),
         true,
         true,
         {Key::of(3), Key::of(8), Key::named(NamedKey::NullCharacter), enter, end}},
        {"escape sequences are not keys here",
         "\x1b[A\n",
         true,
         true,
         {Key::of(27), Key::of('['), Key::of('A'), enter, end}},
        {"empty input", "", true, true, {end}},
    };
    // Byte by byte, each line is put together across reads; whole, every line comes in one read
    // with others; in between, a read ends inside a line, between CR and LF, or inside a character.
    for (const Case& c : cases)
        for (std::size_t readSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}})
            EXPECT_EQ(keysOf(c.input, c.utf8, c.ended, readSize), c.keys) << c.what << ", reads of " << readSize;
}

TEST(LineInput, KeepsGivingEndOfInput) {
    LineInput::State s;
    LineInput::finish(s);
    Key key;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(LineInput::take(s, key));
        EXPECT_EQ(key, Key::named(NamedKey::EndOfInput));
    }
}

}  // namespace
