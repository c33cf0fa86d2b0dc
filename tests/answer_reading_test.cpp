/*
 * Checks how a typed line becomes a text or number answer. Each table row pairs a line with the
 * result wanted, and one parameterised test body per kind of answer runs through its rows. Number
 * answers are also compared with a second reading from ReferenceNumber, over chosen, random and
 * near-midpoint decimals, through one shared helper. Floats are compared by bit pattern
 * throughout, so a result one step off or a zero with the wrong sign fails.
 */
#include "answer_reading.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "fuzz/reference_number.h"

namespace {

using Outcome = NumberAnswer::Outcome;

// ---- text answers ----------------------------------------------------------------------

struct TextCase {
    std::string line;
    std::optional<std::string> answer;  // nothing: "Redo from start"
};

// GoogleTest prints a failing parameter through this operator. PrintToString adds quotes and
// escapes, so a tab or carriage return in the line shows up in the message.
std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << testing::PrintToString(c.line); }

class TextAnswerTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextAnswerTest, ReadsLine) { EXPECT_EQ(readTextAnswer(GetParam().line), GetParam().answer); }

// An empty or blank line is a real answer, the empty text, and not a request to redo. Blanks, tabs
// and line feeds are dropped at the front. A quotation mark counts as an ordinary character unless
// it comes first, so ab"c is kept whole.
INSTANTIATE_TEST_SUITE_P(Plain, TextAnswerTest,
                         testing::Values(TextCase{"", ""}, TextCase{"    ", ""}, TextCase{"  yes  ", "yes"},
                                         TextCase{"Y", "Y"}, TextCase{"\t\n Y", "Y"},
                                         // only blanks (32) are trimmed at the end
                                         TextCase{"Y\t", "Y\t"}, TextCase{"a b  c ", "a b  c"},
                                         TextCase{"12:30:05", "12:30:05"}, TextCase{"ab\"c", "ab\"c"},
                                         TextCase{"\r", "\r"}));

// An unquoted comma splits the line into more than one item, and one question takes one item. This
// holds for a lone comma too, and for one after trailing blanks.
INSTANTIATE_TEST_SUITE_P(Comma, TextAnswerTest,
                         testing::Values(TextCase{"a,b", std::nullopt}, TextCase{",", std::nullopt},
                                         TextCase{"abc ,", std::nullopt}));

// Inside quotation marks commas and blanks belong to the answer. The closing mark may be missing:
// then everything to the end of the line counts, so "abc with two blanks after it keeps both.
// After a closing mark only blanks, tabs and line feeds may follow; another character or a comma
// rejects the whole line.
INSTANTIATE_TEST_SUITE_P(Quoted, TextAnswerTest,
                         testing::Values(TextCase{"\"a,b\"", "a,b"}, TextCase{"\"abc", "abc"},
                                         TextCase{"\"abc  ", "abc  "}, TextCase{"  \" x , y \"  ", " x , y "},
                                         TextCase{"\"abc\" x", std::nullopt}, TextCase{"\"abc\",", std::nullopt},
                                         TextCase{"\"\"", ""}, TextCase{"\"", ""}, TextCase{"\"a\"\t\n", "a"}));

// ---- number answers --------------------------------------------------------------------

struct NumberCase {
    std::string line;
    Outcome outcome;
    // Left at 0 for the outcomes that carry no value; the test then does not look at it.
    float value = 0;
};

std::ostream& operator<<(std::ostream& out, const NumberCase& c) { return out << testing::PrintToString(c.line); }

class NumberAnswerTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberAnswerTest, ReadsLine) {
    const NumberAnswer a = readNumberAnswer(GetParam().line);
    // A wrong outcome ends the case here, so the value is compared only when both sides agree that
    // there is one.
    ASSERT_EQ(a.outcome, GetParam().outcome);
    if (a.outcome == Outcome::Value) {
        // Comparing with == would accept -0.0 for 0.0. The bit patterns differ, and "-0" must read
        // as plain zero. The value is streamed because the message would otherwise show just two
        // integers.
        EXPECT_EQ(std::bit_cast<uint32_t>(a.value), std::bit_cast<uint32_t>(GetParam().value)) << a.value;
    }
}

// Bit pattern 1 is 2^-149, about 1.4E-45, the smallest float above zero.
constexpr float smallestSubnormal = std::bit_cast<float>(0x00000001u);

// E and D, in either case, both start an exponent. Missing digits count as zero: "5E-" is 5 with
// exponent 0, and "E5" is 0. A huge exponent alone is no overflow: "0E99999" stays 0 because its
// digits are zero, and "1E-99999" shrinks to 0.
INSTANTIATE_TEST_SUITE_P(
    Decimal, NumberAnswerTest,
    testing::Values(NumberCase{"", Outcome::Value, 0}, NumberCase{"   ", Outcome::Value, 0},
                    NumberCase{" 12 ", Outcome::Value, 12}, NumberCase{"-.5", Outcome::Value, -0.5f},
                    NumberCase{"+7", Outcome::Value, 7}, NumberCase{"5.", Outcome::Value, 5},
                    NumberCase{"1E3", Outcome::Value, 1000}, NumberCase{"1e3", Outcome::Value, 1000},
                    NumberCase{"2D2", Outcome::Value, 200}, NumberCase{"25d-1", Outcome::Value, 2.5f},
                    NumberCase{"1E+2", Outcome::Value, 100},
                    // no digits at all, or an exponent letter without digits
                    NumberCase{"-", Outcome::Value, 0}, NumberCase{".", Outcome::Value, 0},
                    NumberCase{"E5", Outcome::Value, 0}, NumberCase{"5E", Outcome::Value, 5},
                    NumberCase{"5E-", Outcome::Value, 5}, NumberCase{"-0", Outcome::Value, 0.0f},
                    NumberCase{"0E99999", Outcome::Value, 0}, NumberCase{"1E-99999", Outcome::Value, 0}));

// Blanks, tabs and line feeds are skipped between any two characters of a decimal, the exponent
// included: "1 E - 2 0" is 1E-20.
INSTANTIATE_TEST_SUITE_P(BlanksInside, NumberAnswerTest,
                         testing::Values(NumberCase{"1 2", Outcome::Value, 12}, NumberCase{"- 5", Outcome::Value, -5},
                                         NumberCase{"1 . 5", Outcome::Value, 1.5f},
                                         NumberCase{"1 E - 2 0", Outcome::Value, 1e-20f},
                                         NumberCase{"1\r2", Outcome::Value, 12},
                                         NumberCase{"1\t\n2", Outcome::Value, 12},
                                         NumberCase{"\t\n 7 \t\n", Outcome::Value, 7},
                                         // a carriage return only counts as a blank inside the number
                                         NumberCase{"12\r", Outcome::Invalid}, NumberCase{"\r12", Outcome::Invalid}));

// Characters left over after the number reject the whole line; the part read so far is not
// returned. The & forms are stricter than decimals: they take no sign in front and no blank after
// the H. At most one type character may end a number, and an exponent takes no point.
INSTANTIATE_TEST_SUITE_P(Invalid, NumberAnswerTest,
                         testing::Values(NumberCase{"12abc", Outcome::Invalid}, NumberCase{"12,5", Outcome::Invalid},
                                         NumberCase{"1.2.3", Outcome::Invalid}, NumberCase{"--5", Outcome::Invalid},
                                         NumberCase{"+-5", Outcome::Invalid}, NumberCase{"1E5E5", Outcome::Invalid},
                                         NumberCase{"12!!", Outcome::Invalid}, NumberCase{"-&H10", Outcome::Invalid},
                                         NumberCase{"&H 10", Outcome::Invalid}, NumberCase{"&8", Outcome::Invalid},
                                         NumberCase{"&O8", Outcome::Invalid}, NumberCase{"&HG", Outcome::Invalid},
                                         NumberCase{"1E2.5", Outcome::Invalid}, NumberCase{"Y", Outcome::Invalid}));

// Values that fit in 16 bits are read as signed: &HFFFF is 65535 - 65536 = -1. From &H10000 on
// they stay positive, so &HFFFFFFFF is 4294967295, rounded to 4294967296. A bare & means octal:
// &17 is 8 + 7 = 15. Low digits must still count in rounding: &H1000001000000000000000001 is 2^96
// + 2^72 + 1, where the final 1 lifts it just over the halfway point and so up.
INSTANTIATE_TEST_SUITE_P(
    Whole, NumberAnswerTest,
    testing::Values(NumberCase{"&H10", Outcome::Value, 16}, NumberCase{"&h1f", Outcome::Value, 31},
                    NumberCase{"&HFFFF", Outcome::Value, -1}, NumberCase{"&H8000", Outcome::Value, -32768},
                    NumberCase{"&H7FFF", Outcome::Value, 32767}, NumberCase{"&H10000", Outcome::Value, 65536},
                    NumberCase{"&HFFFFFFFF", Outcome::Value, 4294967296.0f}, NumberCase{"&O17", Outcome::Value, 15},
                    NumberCase{"&o17", Outcome::Value, 15}, NumberCase{"&17", Outcome::Value, 15},
                    NumberCase{"&177777", Outcome::Value, -1}, NumberCase{"&", Outcome::Value, 0},
                    NumberCase{"&H", Outcome::Value, 0}, NumberCase{"  &H10  ", Outcome::Value, 16},
                    // halfway between floats: to the even one
                    NumberCase{"&H1000001", Outcome::Value, 16777216.0f},
                    NumberCase{"&H1000003", Outcome::Value, 16777220.0f},
                    NumberCase{"&H1000001000000000000000001", Outcome::Value, std::bit_cast<float>(0x6F800001u)},
                    // just below and at the midpoint between the largest float and 2^128
                    NumberCase{"&HFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFF", Outcome::Value, FLT_MAX},
                    NumberCase{"&HFFFFFF80000000000000000000000000", Outcome::Overflow},
                    NumberCase{"&H" + std::string(250, 'F'), Outcome::Overflow}));

// With % the value must be whole and lie in -32768 to 32767; with & the limits are those of 32
// bits. The range is checked before rounding to a float: 2147483647& passes and becomes
// 2147483648, while 2147483648& is a mismatch although it would give the same float. Too large a
// value is a mismatch with % but an overflow with !, as the two 1E39 rows show.
INSTANTIATE_TEST_SUITE_P(
    TypeCharacters, NumberAnswerTest,
    testing::Values(NumberCase{"12!", Outcome::Value, 12}, NumberCase{"12#", Outcome::Value, 12},
                    NumberCase{"12 %", Outcome::Value, 12}, NumberCase{"32767%", Outcome::Value, 32767},
                    NumberCase{"-32768%", Outcome::Value, -32768}, NumberCase{"1.0%", Outcome::Value, 1},
                    NumberCase{"15E-1%", Outcome::TypeMismatch}, NumberCase{"32768%", Outcome::TypeMismatch},
                    NumberCase{"40000%", Outcome::TypeMismatch}, NumberCase{"1.5%", Outcome::TypeMismatch},
                    NumberCase{"&HFFFF%", Outcome::Value, -1}, NumberCase{"&H10000%", Outcome::TypeMismatch},
                    NumberCase{"2147483647&", Outcome::Value, 2147483648.0f},
                    NumberCase{"-2147483648&", Outcome::Value, -2147483648.0f},
                    NumberCase{"2147483648&", Outcome::TypeMismatch}, NumberCase{"1E39%", Outcome::TypeMismatch},
                    NumberCase{"1E39!", Outcome::Overflow}, NumberCase{"%", Outcome::Value, 0}));

// Ties go to the even float: floats near 33554434 are 4 apart, so it lies halfway and falls to
// 33554432. The pairs around 3.402823567797336616E38 and 7.006E-46 sit on either side of a
// midpoint, the first deciding between the largest float and overflow, the second between zero and
// the smallest subnormal.
INSTANTIATE_TEST_SUITE_P(
    Rounding, NumberAnswerTest,
    testing::Values(
        NumberCase{"0.1", Outcome::Value, std::bit_cast<float>(0x3DCCCCCDu)},
        NumberCase{"16777217", Outcome::Value, 16777216.0f}, NumberCase{"16777219", Outcome::Value, 16777220.0f},
        NumberCase{"33554434", Outcome::Value, 33554432.0f}, NumberCase{"8388608.5", Outcome::Value, 8388608.0f},
        NumberCase{"8388609.5", Outcome::Value, 8388610.0f}, NumberCase{"3.4028235E38", Outcome::Value, FLT_MAX},
        NumberCase{"3.4028236E38", Outcome::Overflow}, NumberCase{"3.40282356779733661E38", Outcome::Value, FLT_MAX},
        NumberCase{"3.40282356779733662E38", Outcome::Overflow}, NumberCase{"-1E39", Outcome::Overflow},
        NumberCase{"1E99999", Outcome::Overflow}, NumberCase{"1.17549435E-38", Outcome::Value, FLT_MIN},
        NumberCase{"1.1754942E-38", Outcome::Value, std::bit_cast<float>(0x007FFFFFu)},
        NumberCase{"1.4E-45", Outcome::Value, smallestSubnormal},
        NumberCase{"7.1E-46", Outcome::Value, smallestSubnormal}, NumberCase{"7E-46", Outcome::Value, 0},
        NumberCase{"1E-46", Outcome::Value, 0}, NumberCase{"2.1E-45", Outcome::Value, smallestSubnormal},
        NumberCase{"2.11E-45", Outcome::Value, std::bit_cast<float>(0x00000002u)},
        // digits past the 18th count for the size only: 1 + 2^-24 exactly is a tie that
        // rounds up to even only by its 19th and later digits, which are not read
        NumberCase{"1.000000059604644775390625", Outcome::Value, 1.0f},
        NumberCase{"1.0000000596046448", Outcome::Value, std::bit_cast<float>(0x3F800001u)},
        NumberCase{"123456789012345678999999", Outcome::Value, 1.23456789012345678e23f},
        NumberCase{"0.000000000000000000001000000000000000000009", Outcome::Value, 1e-21f}));

// ---- against the reference reading -------------------------------------------------------

void expectAgreesWithReference(const std::string& line) {
    // Adds the line to each failure below, which would otherwise not tell which of thousands of
    // decimals went wrong.
    SCOPED_TRACE(line);
    const std::optional<ReferenceNumber::Decimal> decimal = ReferenceNumber::parseDecimal(line);
    // Keeps an empty optional from being dereferenced. The assertion leaves only this helper, so
    // the caller goes on with its next line.
    ASSERT_TRUE(decimal.has_value());
    const ReferenceNumber::Result expected = ReferenceNumber::toSingle(*decimal);
    const NumberAnswer a = readNumberAnswer(line);
    // An overflow has no value to compare, so the check ends with the outcome.
    if (expected.overflow) {
        EXPECT_EQ(a.outcome, Outcome::Overflow);
        return;
    }
    ASSERT_EQ(a.outcome, Outcome::Value);
    EXPECT_EQ(std::bit_cast<uint32_t>(a.value), std::bit_cast<uint32_t>(expected.value))
        << a.value << " vs " << expected.value;
}

TEST(NumberAnswerReference, TrickyDecimals) {
    // Several entries are neighbours around a midpoint. Half the smallest subnormal is about
    // 7.006492321624085355E-46, so the line ending in 535 must give 0 and the one ending in 536
    // the subnormal. 1.17549428e-38 and 1.17549429e-38 likewise part the largest subnormal from
    // the smallest normal float.
    for (const char* line : {"16777217",
                             "0.1",
                             "3.4028235e38",
                             "3.4028236e38",
                             "1.4e-45",
                             "7e-46",
                             "1e-46",
                             "7.00649232162408535e-46",
                             "7.00649232162408536e-46",
                             "2.10194769648722561e-45",
                             "1.17549428e-38",
                             "1.17549429e-38",
                             "340282356779733661637539395458142568448",
                             "9007199254740993",
                             "0.30000001192092896",
                             "8.589973e9",
                             "8.589974e9",
                             "2.7182818284590452353602874713527",
                             "1e38",
                             "-9.99999999999999999e-39",
                             "4.9406564584124654e-324",
                             "123456789012345678e-60",
                             "1e-63",
                             "99999999999999999e-63"})
        expectAgreesWithReference(line);
}

// Random decimals of every length, point position and exponent.
TEST(NumberAnswerReference, RandomDecimals) {
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int n = 0; n < 3000; ++n) {
        std::string line = random() % 2 ? "-" : "";
        // One to 22 digits, so some lines run past the 18 digits that are read exactly.
        const int count = 1 + static_cast<int>(random() % 22);
        // When pointAt equals count the loop never reaches it, and the line has no point; at 0 the
        // line starts with the point.
        const int pointAt = static_cast<int>(random() % (count + 1));
        for (int i = 0; i < count; ++i) {
            if (i == pointAt) line += '.';
            line += static_cast<char>('0' + random() % 10);
        }
        // Exponents run from -65 to 44, which with these digits reaches from underflow to zero up
        // to overflow.
        line += 'E' + std::to_string(static_cast<int>(random() % 110) - 65);
        expectAgreesWithReference(line);
    }
}

// Decimals within one unit of the 18th digit of a midpoint between two floats.
TEST(NumberAnswerReference, NearMidpoints) {
    std::mt19937 random(77);
    for (int n = 0; n < 1000; ++n) {
        // The remainder is at most 0x7F7FFFFE, so bits + 1 is at most the largest float and never
        // infinity.
        const uint32_t bits = static_cast<uint32_t>(random() % 0x7F7FFFFFu);
        // As doubles, two neighbouring floats can be added and halved without rounding, so the
        // midpoint is exact until it is printed.
        const double low = std::bit_cast<float>(bits);
        const double high = std::bit_cast<float>(bits + 1);
        char midpoint[40];
        // One digit before the point and 17 after it make 18. Printing rounds, so the line may lie
        // on the midpoint or slightly to either side.
        std::snprintf(midpoint, sizeof midpoint, "%.17e", (low + high) / 2);
        std::string line = midpoint;
        expectAgreesWithReference(line);
        // Moves the last digit down and up by one, so the line and its two neighbours straddle the
        // midpoint closely.
        for (const int step : {-1, 1}) {
            std::string near = line;
            int i = 18;  // the last of the 18 digits in d.ddddddddddddddddde+xx
            // Carries or borrows by hand, as the number is text: adding one to a line whose digits
            // end in 199 turns both nines to 0 and leaves the 1 to be raised, giving 200.
            while (near[static_cast<size_t>(i)] == (step > 0 ? '9' : '0')) {
                near[static_cast<size_t>(i)] = step > 0 ? '0' : '9';
                --i;
                if (near[static_cast<size_t>(i)] == '.') --i;
            }
            if (i >= 0) {
                near[static_cast<size_t>(i)] = static_cast<char>(near[static_cast<size_t>(i)] + step);
                expectAgreesWithReference(near);
            }
        }
    }
}

}  // namespace
