// The display form of a single-precision number, and the whole-number conversion.
//
// The digits come from the exact value of the float, written out to 16 significant
// digits and then rounded to 7 by the 8th digit (5 or more rounds up). Working from the
// exact value keeps 0.29999998 -> ".3" and 1000000.5 -> "1000001" independent of how a
// library would round binary to decimal.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "print_item.h"
#include "run_error.h"

namespace {

// A float's exact decimal expansion has at most 113 significant digits (the smallest
// subnormals) and 39 integer digits (the largest values): 14 base-1e9 limbs hold either.
constexpr uint32_t limbBase = 1'000'000'000;
constexpr int maxLimbs = 14;

struct DecimalDigits {
    std::array<char, maxLimbs * 9> digit{};  // '0'..'9', most significant first
    int count = 0;
    int lastDigitExponent = 0;  // the power of ten of the last digit
};

// limbs[0] is the least significant.
struct LimbNumber {
    std::array<uint32_t, maxLimbs> limbs{};
    int size = 1;
};

void multiplySmall(LimbNumber& n, uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < n.size; ++i) {
        const uint64_t product = static_cast<uint64_t>(n.limbs[i]) * factor + carry;
        n.limbs[i] = static_cast<uint32_t>(product % limbBase);
        carry = product / limbBase;
    }
    while (carry != 0) {
        n.limbs[n.size++] = static_cast<uint32_t>(carry % limbBase);
        carry /= limbBase;
    }
}

// The exact decimal digits of mantissa * 2^binaryExponent.
DecimalDigits exactDigits(uint32_t mantissa, int binaryExponent) {
    LimbNumber n;
    n.limbs[0] = mantissa;  // below 2^24, so one limb
    DecimalDigits d;
    if (binaryExponent >= 0) {
        for (int left = binaryExponent; left > 0; left -= 29)
            multiplySmall(n, uint32_t{1} << std::min(left, 29));
    } else {
        // m * 2^-k = m * 5^k * 10^-k
        constexpr uint32_t fiveToThe13 = 1'220'703'125;
        int left = -binaryExponent;
        for (; left >= 13; left -= 13) multiplySmall(n, fiveToThe13);
        uint32_t rest = 1;
        for (; left > 0; --left) rest *= 5;
        multiplySmall(n, rest);
        d.lastDigitExponent = binaryExponent;
    }
    for (int i = n.size - 1; i >= 0; --i) {
        uint32_t limb = n.limbs[i];
        char group[9];
        for (int k = 8; k >= 0; --k, limb /= 10) group[k] = static_cast<char>('0' + limb % 10);
        int first = 0;
        if (i == n.size - 1)
            while (first < 8 && group[first] == '0') ++first;
        for (int k = first; k < 9; ++k) d.digit[d.count++] = group[k];
    }
    return d;
}

// Keeps the first `keep` digits, the next one deciding: 5 or more rounds up.
void roundToDigits(DecimalDigits& d, int keep) {
    if (d.count <= keep) return;
    const bool up = d.digit[keep] >= '5';
    d.lastDigitExponent += d.count - keep;
    d.count = keep;
    if (!up) return;
    int i = keep - 1;
    while (i >= 0 && d.digit[i] == '9') d.digit[i--] = '0';
    if (i >= 0) {
        ++d.digit[i];
    } else {
        // 999..9 became 1000..0: one digit more in front, one less at the end.
        d.digit[0] = '1';
        for (int k = 1; k < keep; ++k) d.digit[k] = '0';
        ++d.lastDigitExponent;
    }
}

void dropTrailingZeros(DecimalDigits& d) {
    while (d.count > 1 && d.digit[d.count - 1] == '0') {
        --d.count;
        ++d.lastDigitExponent;
    }
}

}  // namespace

Text numberText(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    Text out(1, (bits >> 31) != 0 && value != 0 ? '-' : ' ');
    const uint32_t fraction = bits & 0x7FFFFF;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    if (biased == 0xFF) {
        // Reading an answer never yields these; shown readably all the same.
        out += fraction != 0 ? "NAN" : "INF";
        return out;
    }
    if (value == 0) return out + '0';

    const uint32_t mantissa = biased == 0 ? fraction : (fraction | 0x800000);
    const int binaryExponent = (biased == 0 ? 1 : biased) - 150;
    DecimalDigits d = exactDigits(mantissa, binaryExponent);
    roundToDigits(d, 16);
    roundToDigits(d, 7);
    dropTrailingZeros(d);

    const int n = d.count;
    const int e = d.lastDigitExponent;
    const char* digits = d.digit.data();
    if (std::abs(e) <= 7 && e + n <= 7) {
        if (e + n <= 0) {
            out += '.';
            out.append(static_cast<size_t>(-(e + n)), '0');
            out.append(digits, static_cast<size_t>(n));
        } else if (e >= 0) {
            out.append(digits, static_cast<size_t>(n));
            out.append(static_cast<size_t>(e), '0');
        } else {
            out.append(digits, static_cast<size_t>(e + n));
            out += '.';
            out.append(digits + e + n, static_cast<size_t>(-e));
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    const int exponent = e + n - 1;
    out += 'E';
    out += exponent < 0 ? '-' : '+';
    const int size = std::abs(exponent);
    if (size < 10) out += '0';
    out += std::to_string(size);
    return out;
}

int16_t wholeNumber(float value, StatementPlace where) {
    RunError::enterStatement(where);
    const double rounded = std::nearbyint(static_cast<double>(value));
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) RunError::raise(RunError::overflow);
    return static_cast<int16_t>(rounded);
}
