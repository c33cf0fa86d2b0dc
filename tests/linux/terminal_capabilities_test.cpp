// What the renderer may send, read from the terminal descriptions installed with the system.
#include <gtest/gtest.h>

#include "terminal_capabilities.h"

namespace {

namespace C = TerminalCapabilities;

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
    EXPECT_EQ(xterm->enterAlternate, "\x1b[?1049h") << "without the title stack";
    EXPECT_EQ(xterm->leaveAlternate, "\x1b[?1049l");

    const auto console = C::forTerminal("linux");
    ASSERT_TRUE(console.has_value());
    EXPECT_TRUE(console->enterAlternate.empty()) << "the console has no alternate screen";
}

TEST(TerminalCapabilities, SwitchSequencesLoseOnlyPaddingAndWindowOperations) {
    EXPECT_EQ(C::switchSequence("\x1b[?1049h\x1b[22;0;0t"), "\x1b[?1049h");
    EXPECT_EQ(C::switchSequence("\x1b[r\x1b[?1049l$<5>"), "\x1b[r\x1b[?1049l");
    EXPECT_EQ(C::switchSequence("\x1b" "7\x1b[?47h"), "\x1b" "7\x1b[?47h");
}

}  // namespace
