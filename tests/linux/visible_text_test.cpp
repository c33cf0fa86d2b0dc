// Text from outside on its way to a terminal: no byte that a terminal acts on survives,
// printable UTF-8 does, and every escape reads back as the byte it stands for.
#include <gtest/gtest.h>

#include <string>

#include "visible_text.h"

namespace {

TEST(VisibleText, ControlBytesBecomeEscapesAndPrintableUtf8Stays) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/usb/lp0", "/dev/usb/lp0"},
        {"\x1b]0;owned\x07", "\\e]0;owned\\x07"},
        {"\x1b[2J\r\n\t", "\\e[2J\\x0d\\x0a\\x09"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"del\x7f", "del\\x7f"},
        {"C:\\lpt1", "C:\\\\lpt1"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
        {"\x9b"
         "31m",
         "\\x9b31m"},  // a lone C1 byte, as an 8-bit terminal reads it
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},                             // the same control as a UTF-8 character
        {"\xc2\xa0", "\xc2\xa0"},                      // the first character after the C1 block
        {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong slash
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // another one
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"cut \xe2\x82", "cut \\xe2\\x82"},            // a character cut off at the end
    };
    for (const auto& [raw, shown] : cases) {
        const std::string out = VisibleText::of(raw);
        EXPECT_EQ(out, shown) << raw;
        for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "raw control byte in " << out;
    }
}

}  // namespace
