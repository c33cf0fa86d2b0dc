// What the renderer may send, read from the terminal descriptions installed with the system.
#include <gtest/gtest.h>

#include "terminal_capabilities.h"

namespace {

namespace C = TerminalCapabilities;

// An empty optional stands for the plain form, and a null name, an empty name and an unsuitable
// terminal all have to give it. The vt52 line shows that having cursor addressing is not enough:
// its form has to be the ANSI one.
TEST(TerminalCapabilities, NoTermOrDumbOrNoAnsiCursorAddressingIsThePlainForm) {
    EXPECT_FALSE(C::forTerminal(nullptr).has_value());
    EXPECT_FALSE(C::forTerminal("").has_value());
    EXPECT_FALSE(C::forTerminal("dumb").has_value());
    EXPECT_FALSE(C::forTerminal("vt52").has_value()) << "cursor addressing, but not in the form the renderer sends";
}

TEST(TerminalCapabilities, WhatAnEntryLacksIsNotSent) {
    const auto vt100 = C::forTerminal("vt100");
    ASSERT_TRUE(vt100.has_value());
    EXPECT_TRUE(vt100->scrollRegion);
    EXPECT_TRUE(vt100->eraseLine);
    EXPECT_FALSE(vt100->insertCharacter);
    EXPECT_FALSE(vt100->deleteCharacter);
    EXPECT_FALSE(vt100->columnAddress);
    EXPECT_TRUE(vt100->enterAlternate.empty());

    const auto xterm = C::forTerminal("xterm-256color");
    ASSERT_TRUE(xterm.has_value());
    EXPECT_TRUE(xterm->insertCharacter && xterm->deleteCharacter && xterm->columnAddress && xterm->hideCursor);
    // The description's own string may go on with a window operation that saves the title; the
    // last test shows that cut on switchSequence alone.
    EXPECT_EQ(xterm->enterAlternate, "\x1b[?1049h") << "without the title stack";
    EXPECT_EQ(xterm->leaveAlternate, "\x1b[?1049l");

    const auto console = C::forTerminal("linux");
    ASSERT_TRUE(console.has_value());
    EXPECT_TRUE(console->enterAlternate.empty()) << "the console has no alternate screen";
}

// The cursor's shapes and its normal form at the end, each from the description's own
// capabilities: Ss and Se, otherwise cnorm and cvvis, otherwise none.
TEST(TerminalCapabilities, CursorShapesComeFromTheDescription) {
    // An empty string means that no bytes exist for that shape. The vt100 has none of the four and
    // cannot hide the cursor, yet it still counts as a terminal with capabilities.
    struct ShapeCase {
        const char* term;
        const char* underline;
        const char* block;
        const char* normalShape;
        const char* normalCursor;
        bool hides;
    };
    const ShapeCase cases[] = {
        {"xterm-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[2 q", "\x1b[?12l\x1b[?25h", true},
        {"tmux-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[2 q", "\x1b[34h\x1b[?25h", true},
        {"screen", "\x1b[34h\x1b[?25h", "\x1b[34l", "\x1b[34h\x1b[?25h", "\x1b[34h\x1b[?25h", true},
        {"linux", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?8c", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?0c", true},
        {"vt100", "", "", "", "", false},
    };
    for (const ShapeCase& c : cases) {
        const auto caps = C::forTerminal(c.term);
        ASSERT_TRUE(caps.has_value()) << c.term;
        EXPECT_EQ(caps->underlineCursor, c.underline) << c.term;
        EXPECT_EQ(caps->blockCursor, c.block) << c.term;
        EXPECT_EQ(caps->normalShape, c.normalShape) << c.term;
        EXPECT_EQ(caps->normalCursor, c.normalCursor) << c.term;
        EXPECT_EQ(caps->hideCursor, c.hides) << c.term;
    }
}

TEST(TerminalCapabilities, SwitchSequencesLoseOnlyPaddingAndWindowOperations) {
    // The sequence that ends in "t" is the window operation and goes; the mode switch before it
    // stays byte for byte.
    EXPECT_EQ(C::switchSequence("\x1b[?1049h\x1b[22;0;0t"), "\x1b[?1049h");
    // "$<5>" is terminfo's notation for a delay of 5 milliseconds, not bytes meant for the
    // terminal.
    EXPECT_EQ(C::switchSequence("\x1b[r\x1b[?1049l$<5>"), "\x1b[r\x1b[?1049l");
    // The literal is split after \x1b because a hex escape takes in every hex digit that follows:
    // "\x1b7" would be read as the one value 0x1b7.
    EXPECT_EQ(C::switchSequence("\x1b"
                                "7\x1b[?47h"),
              "\x1b"
              "7\x1b[?47h");
}

}  // namespace
