// The character table against the C library's own conversion of code page 437.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "cp437.h"

namespace {

// Compares the printed form of the bytes from 32 up, except 127, with what iconv makes of them,
// then checks that control bytes give no text and that the computed glyph length agrees with what
// is really appended. The comparison is skipped where iconv has no CP437.
TEST(Cp437, MatchesTheSystemConversionForEveryPrintableByte) {
    iconv_t convert = iconv_open("UTF-8", "CP437");
    if (convert == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 conversion on this system";
    for (int code = 32; code < 256; ++code) {
        if (code == 127) continue;
        char in = static_cast<char>(code);
        char out[8] = {};
        char* inPointer = &in;
        char* outPointer = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        ASSERT_NE(iconv(convert, &inPointer, &inLeft, &outPointer, &outLeft), static_cast<size_t>(-1)) << code;
        // iconv lowers outLeft by the bytes it wrote, so the difference is the length of the UTF-8
        // sequence; out is not read as a terminated string.
        EXPECT_EQ(Cp437::printedUtf8(static_cast<uint8_t>(code)), std::string(out, sizeof out - outLeft)) << code;
    }
    iconv_close(convert);
}

TEST(Cp437, ControlBytesPrintNothing) {
    for (int code : {0, 7, 10, 13, 27, 31, 127}) {
        EXPECT_EQ(Cp437::printedCodePoint(static_cast<uint8_t>(code)), 0u) << code;
        EXPECT_TRUE(Cp437::printedUtf8(static_cast<uint8_t>(code)).empty()) << code;
    }
    EXPECT_EQ(Cp437::printedCodePoint(0x9a), U'\u00dc');  // a national letter
    EXPECT_EQ(Cp437::printedCodePoint(0xc9), U'\u2554');  // a frame corner
}

TEST(Cp437, GlyphLengthIsWhatAppendGlyphAppends) {
    for (const bool utf8 : {true, false}) {
        for (int code = 0; code < 256; ++code) {
            // Starting from a nonempty string shows that the glyph is added after existing text;
            // the one byte is subtracted below.
            std::string out = "x";
            Cp437::appendGlyph(out, static_cast<uint8_t>(code), utf8);
            EXPECT_EQ(Cp437::glyphLength(static_cast<uint8_t>(code), utf8), out.size() - 1) << code << " utf8 " << utf8;
        }
    }
}

}  // namespace
