// The display form of a single-precision number, and the whole-number conversion.
//
// The digits come from the exact value of the float, rounded to 16 significant digits
// and then to 7 by the 8th digit (5 or more rounds up), so that 0.29999998 gives ".3" and
// 1000000.5 gives "1000001". The library gives the 16 digits correctly rounded (ties to
// even); a tie there never changes the 8th digit, so the two roundings end as one would
// from the exact value.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "print_item.h"
#include "run_error.h"

namespace {

struct DecimalDigits {
    char digit[16];  // '0'..'9', most significant first
    int count = 0;
    int lastDigitExponent = 0;  // the power of ten of the last digit
};

// The 16 significant digits of a finite, non-zero magnitude.
DecimalDigits sixteenDigits(float magnitude) {
    char text[32];  // d.ddddddddddddddde-XX
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 15);
    DecimalDigits d;
    const char* p = text;
    for (; *p != 'e'; ++p)
        if (*p != '.') d.digit[d.count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);
    d.lastDigitExponent = exponent - 15;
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
    Text out(1, std::signbit(value) && value != 0 ? '-' : ' ');
    if (!std::isfinite(value)) {
        // Reading an answer never yields these; shown readably all the same.
        out += std::isnan(value) ? "NAN" : "INF";
        return out;
    }
    if (value == 0) return out + '0';

    DecimalDigits d = sixteenDigits(std::fabs(value));
    roundToDigits(d, 7);
    dropTrailingZeros(d);

    const int n = d.count;
    const int e = d.lastDigitExponent;
    const char* digits = d.digit;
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
