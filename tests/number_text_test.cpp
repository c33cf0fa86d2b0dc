/*
 * Checks the text that numberText gives for a float and the rounding of wholeNumber to 16 bits.
 * Fixed tables cover the plain and exponent forms, the rounding at the eighth digit and the limits
 * of the float range. A sweep then takes values across that range and reduces two independent
 * texts, the one under test and the C library's, to the same pair of digits and power of ten
 * before comparing them. The wholeNumber tests need the simulated host and started services,
 * because an overflow there ends the run instead of returning.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "print_item.h"
#include "program_end.h"
#include "run_error.h"
#include "sim_host.h"

namespace {

struct NumberTextCase {
    float value;
    const char* text;
};

// Lets a failing case show its value. Nine significant digits are enough to tell any two floats
// apart.
std::ostream& operator<<(std::ostream& out, const NumberTextCase& c) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.9g", static_cast<double>(c.value));
    return out << shown << " -> \"" << c.text << '"';
}

class NumberTextTest : public testing::TestWithParam<NumberTextCase> {};

TEST_P(NumberTextTest, GivesDisplayForm) { EXPECT_EQ(numberText(GetParam().value), GetParam().text); }

// The display table of the print statements, without the blank a statement appends.
INSTANTIATE_TEST_SUITE_P(
    DisplayTable, NumberTextTest,
    testing::Values(NumberTextCase{0.0f, " 0"}, NumberTextCase{5.0f, " 5"}, NumberTextCase{79.0f, " 79"},
                    NumberTextCase{1000.0f, " 1000"}, NumberTextCase{-3.0f, "-3"}, NumberTextCase{0.5f, " .5"},
                    NumberTextCase{12.5f, " 12.5"}, NumberTextCase{2.0f / 3.0f, " .6666667"},
                    NumberTextCase{1000000.0f, " 1000000"}, NumberTextCase{10000000.0f, " 1E+07"},
                    NumberTextCase{12345678.0f, " 1.234568E+07"}, NumberTextCase{0.0000001f, " .0000001"},
                    NumberTextCase{0.00000015f, " 1.5E-07"}, NumberTextCase{0.00001234f, " 1.234E-05"},
                    NumberTextCase{0.0123456f, " .0123456"}, NumberTextCase{0.01234567f, " 1.234567E-02"},
                    NumberTextCase{-0.000001f, "-.000001"}));

// Seven digits are kept. For 999999.96875 the eighth digit is 6, so the nines carry to 1000000,
// while 999999.9375 has a 3 there and stays 999999.9. The value 99999999 has no float of its own
// and is stored as 100000000, which gives 1E+08.
INSTANTIATE_TEST_SUITE_P(Rounding, NumberTextTest,
                         testing::Values(
                             // the 8th digit decides, carrying through nines
                             NumberTextCase{0.29999998f, " .3"}, NumberTextCase{1000000.5f, " 1000001"},
                             NumberTextCase{999999.96875f, " 1000000"}, NumberTextCase{999999.9375f, " 999999.9"},
                             NumberTextCase{1234567.5f, " 1234568"}, NumberTextCase{12345675.0f, " 1.234568E+07"},
                             NumberTextCase{0.99999994f, " .9999999"}, NumberTextCase{99999999.0f, " 1E+08"},
                             // a carry that moves the value into the exponent form
                             NumberTextCase{9999999.0f, " 9999999"}, NumberTextCase{16777215.0f, " 1.677722E+07"},
                             NumberTextCase{0.1f, " .1"}, NumberTextCase{123.4567f, " 123.4567"}));

// Negative zero loses its sign. The largest subnormal and FLT_MIN are neighbours that differ
// beyond the seventh digit, so both give the same text.
INSTANTIATE_TEST_SUITE_P(Extremes, NumberTextTest,
                         testing::Values(NumberTextCase{-0.0f, " 0"}, NumberTextCase{FLT_MAX, " 3.402823E+38"},
                                         NumberTextCase{-FLT_MAX, "-3.402823E+38"},
                                         NumberTextCase{FLT_MIN, " 1.175494E-38"},
                                         NumberTextCase{std::bit_cast<float>(0x00000001u), " 1.401298E-45"},
                                         NumberTextCase{std::bit_cast<float>(0x007FFFFFu), " 1.175494E-38"},
                                         NumberTextCase{1e-10f, " 1E-10"}, NumberTextCase{-1e20f, "-1E+20"},
                                         NumberTextCase{0.00000001f, " 1E-08"}, NumberTextCase{32767.0f, " 32767"},
                                         NumberTextCase{-32768.0f, "-32768"}));

// The digits and their power of ten, read back from a display form.
struct Shown {
    // Holds no leading or trailing zeros, so that equal values have equal digits whichever form
    // they were written in.
    std::string digits;
    int exponent;  // of the last digit
};

// Turns a text into whole digits times a power of ten. For " 1.5E-07" the digits are 15 with one
// of them after the point, so the exponent is -7 - 1 = -8. Reading starts at index 1, past the
// sign or blank.
Shown readBack(const std::string& text) {
    Shown s{"", 0};
    size_t i = 1;
    int fraction = 0;
    bool point = false;
    for (; i < text.size() && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            point = true;
            continue;
        }
        s.digits += text[i];
        if (point) ++fraction;
    }
    if (i < text.size()) s.exponent = std::atoi(text.c_str() + i + 1);
    s.exponent -= fraction;
    // Leading zeros go without touching the exponent, since they do not change the value: "
    // .0123456" has 7 digits after the point and becomes 123456 with exponent -7.
    s.digits.erase(0, s.digits.find_first_not_of('0'));
    // Each trailing zero removed raises the exponent by one, so " 1000000" becomes 1 with exponent
    // 6.
    while (s.digits.size() > 1 && s.digits.back() == '0') {
        s.digits.pop_back();
        ++s.exponent;
    }
    return s;
}

// The C library's exact 16 significant digits of the value, rounded to 7 by the 8th.
Shown expectedDigits(float value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15e", static_cast<double>(std::abs(value)));
    // The buffer has a fixed layout: one digit, the point, 15 digits from index 2, the letter e at
    // 17 and the signed exponent from 18.
    std::string digits = std::string(1, buffer[0]) + std::string(buffer + 2, 15);
    // Subtracting 15 moves the exponent from the first digit to the last of the 16.
    int exponent = std::atoi(buffer + 18) - 15;
    const bool up = digits[7] >= '5';
    digits.resize(7);
    // Nine of the 16 digits were dropped, so the last one kept stands nine powers of ten higher.
    exponent += 9;
    if (up) {
        int i = 6;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        // All seven digits were nines and are now zeros. A 1 goes in front and one zero drops off,
        // so 9999999 becomes 1000000 with the exponent one higher.
        if (i < 0) {
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent;
        } else {
            ++digits[i];
        }
    }
    // The same reduction as in readBack, needed for the two results to compare equal.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return {digits, exponent};
}

// A sweep over the whole float range (normal and subnormal) against the C library's
// binary-to-decimal conversion, and the form rules every text must keep.
TEST(NumberTextSweep, DigitsAgreeWithLibraryConversion) {
    // Starts at the smallest subnormal and stops before 7F800000, the pattern of infinity. The
    // step is odd, so the low bits vary too, and zero, which has no digits left after readBack, is
    // not visited.
    for (uint32_t bits = 1; bits < 0x7F800000u; bits += 65521) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            const float value = std::bit_cast<float>(bits | sign);
            const std::string text = numberText(value);
            SCOPED_TRACE(testing::Message() << std::hex << (bits | sign) << " " << text);
            ASSERT_EQ(text[0], sign != 0 ? '-' : ' ');
            // The longest form is a sign, seven digits with a point and a four-character exponent,
            // as in -3.402823E+38: 13 characters.
            ASSERT_LE(text.size(), 13u);
            const Shown shown = readBack(text);
            const Shown expected = expectedDigits(value);
            ASSERT_EQ(shown.digits, expected.digits);
            ASSERT_EQ(shown.exponent, expected.exponent);
        }
    }
}

TEST(WholeNumber, RoundsHalvesToEvenAndOverflowsOutside16Bits) {
    // Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4. The range is checked on the rounded
    // value, so 32767.4 and -32768.5 still fit.
    const std::pair<float, int> table[] = {{2.5f, 2},      {3.5f, 4},      {10.4f, 10},       {-2.5f, -2},
                                           {24, 24},       {32767, 32767}, {32767.4f, 32767}, {-32768.5f, -32768},
                                           {1000.5f, 1000}};
    for (auto [value, whole] : table) {
        SimHost::reset(80);
        startServices("KORVANEX");
        EXPECT_EQ(wholeNumber(value), whole) << value;
    }
    // 32767.5 lies just past the limit, as its even neighbour is 32768. The overflow ends the run,
    // so the error number is read as the status of runToEnd.
    for (float value : {32767.5f, 40000.0f, -32769.0f, 1e30f}) {
        SimHost::reset(80);
        EXPECT_EQ(SimHost::runToEnd([&] {
                      startServices("KORVANEX");
                      wholeNumber(value);
                  }),
                  RunError::overflow)
            << value;
    }
}

}  // namespace
