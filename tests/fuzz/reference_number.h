// A slow, independent reading of decimal number answers, used to check the real one.
//
// The decimal syntax is recognised after deleting every blank, tab, line feed and
// carriage return, and the value is rounded to single precision by binary search over
// the float bit patterns, comparing the exact decimal with each float (and then with
// the midpoint to its upper neighbour) as big integers. Nothing here is shared with the
// reading under test.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ReferenceNumber {

// digits * 10^exponent, digits holding at most 18 significant digits (none for zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    long exponent = 0;
};

struct Result {
    bool overflow = false;
    float value = 0;  // the magnitude is rounded; the sign is applied
};

// Big natural numbers in base 10^9, least significant limb first, no leading zero limbs.
using Natural = std::vector<uint32_t>;

inline void multiply(Natural& n, uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : n) {
        const uint64_t p = uint64_t{limb} * factor + carry;
        limb = static_cast<uint32_t>(p % 1'000'000'000);
        carry = p / 1'000'000'000;
    }
    while (carry != 0) {
        n.push_back(static_cast<uint32_t>(carry % 1'000'000'000));
        carry /= 1'000'000'000;
    }
    while (!n.empty() && n.back() == 0) n.pop_back();
}

inline Natural natural(std::string_view decimalDigits) {
    Natural n;
    for (char c : decimalDigits) {
        multiply(n, 10);
        if (n.empty()) n.push_back(0);
        n[0] += static_cast<uint32_t>(c - '0');  // below 10^9 after the multiply by 10
        while (!n.empty() && n.back() == 0) n.pop_back();
    }
    return n;
}

inline void multiplyPower(Natural& n, uint32_t base, long times) {
    for (long i = 0; i < times; ++i) multiply(n, base);
}

inline int compare(const Natural& a, const Natural& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Compares mantissa * 2^twoExponent with digits * 10^tenExponent.
inline int compareExact(uint64_t mantissa, long twoExponent, const std::string& digits, long tenExponent) {
    Natural left = natural(std::to_string(mantissa));
    Natural right = natural(digits);
    // Multiply both sides by 2^max(-twoExponent, 0) * 10^max(-tenExponent, 0).
    multiplyPower(left, 2, std::max(twoExponent, 0L));
    multiplyPower(left, 10, std::max(-tenExponent, 0L));
    multiplyPower(right, 10, std::max(tenExponent, 0L));
    multiplyPower(right, 2, std::max(-twoExponent, 0L));
    return compare(left, right);
}

// A positive finite float as a * 2^u with u the power of two of its last mantissa bit.
inline void split(uint32_t bits, uint64_t& a, long& u) {
    const uint32_t biased = bits >> 23;
    a = biased == 0 ? (bits & 0x7FFFFF) : ((bits & 0x7FFFFF) | 0x800000);
    u = biased == 0 ? -149 : static_cast<long>(biased) - 150;
}

inline Result toSingle(const Decimal& d) {
    if (d.digits.empty() || d.digits.find_first_not_of('0') == std::string::npos) return {};
    Result r;
    if (d.exponent > 60) {
        r.overflow = true;
        return r;
    }
    if (d.exponent >= -80) {
        // The largest bit pattern whose float is at most the decimal.
        uint32_t low = 0;
        uint32_t high = 0x7F7FFFFF;
        auto atMost = [&](uint32_t bits) {
            uint64_t a;
            long u;
            split(bits, a, u);
            return compareExact(a, u, d.digits, d.exponent) <= 0;
        };
        if (atMost(high)) {
            low = high;
        } else {
            while (high - low > 1) {
                const uint32_t mid = low + (high - low) / 2;
                (atMost(mid) ? low : high) = mid;
            }
        }
        uint64_t a;
        long u;
        split(low, a, u);
        // The midpoint between the float and the next one up, (2a + 1) * 2^(u - 1).
        const int side = compareExact(2 * a + 1, u - 1, d.digits, d.exponent);
        uint32_t chosen = low;
        if (side < 0 || (side == 0 && (low & 1) != 0)) chosen = low + 1;
        if (chosen == 0x7F800000) {
            r.overflow = true;
            return r;
        }
        r.value = std::bit_cast<float>(chosen);
    }
    if (d.negative && r.value != 0) r.value = -r.value;
    return r;
}

// The decimal number of an answer line, or nothing when the line is not one; a line the
// real reading rejects may still be recognised here, never the other way round.
inline std::optional<Decimal> parseDecimal(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t' || line[start] == '\n')) ++start;
    if (start < line.size() && line[start] == '&') return std::nullopt;
    std::string s;
    for (char c : line.substr(start))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') s += c;
    if (!s.empty() && (s.back() == '!' || s.back() == '#' || s.back() == '%' || s.back() == '&')) s.pop_back();

    Decimal d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    std::string all;
    long fractionDigits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            all += s[i];
            if (point) ++fractionDigits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    long exponent = 0;
    if (i < s.size() && std::string_view("EeDd").find(s[i]) != std::string_view::npos) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (s[i] - '0'), 1'000'000L);
        if (negativeExponent) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    const size_t firstSignificant = all.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return d;
    all.erase(0, firstSignificant);
    d.exponent = exponent - fractionDigits;
    if (all.size() > 18) {
        d.exponent += static_cast<long>(all.size() - 18);
        all.resize(18);
    }
    d.digits = all;
    return d;
}

}  // namespace ReferenceNumber
