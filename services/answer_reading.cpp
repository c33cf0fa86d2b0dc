// Turning a typed line into a text answer or a number answer.
//
// A decimal number is reduced to at most 18 significant digits M and a power of ten E,
// and M * 10^E is rounded to single precision exactly, with a small fixed-size big
// integer: going through double would round twice and get halfway cases wrong.
#include "answer_reading.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>

namespace {

bool isOuterBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isInnerBlank(char c) { return isOuterBlank(c) || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// ---- exact rounding to single precision ------------------------------------------------

struct Rounded {
    bool overflow = false;
    float magnitude = 0;
};

// Rounds (q + f) * 2^b to the nearest float, ties to even, where 0 <= f < 1 and f > 0
// exactly when `sticky`. Callers pass q with at least two bits below the float's last
// mantissa bit whenever `sticky` is set, so the rounding decision is exact.
Rounded roundToSingle(uint64_t q, bool sticky, int b) {
    if (q == 0) return {};
    const int length = static_cast<int>(std::bit_width(q));
    // The power of two of the result's last mantissa bit; -149 for subnormals.
    int unit = std::max(b + length - 24, -149);
    const int r = unit - b;
    uint64_t mantissa;
    if (r <= 0) {
        mantissa = q << -r;
    } else if (r > 64) {
        return {};  // below a quarter of the smallest subnormal
    } else {
        mantissa = r == 64 ? 0 : q >> r;
        const bool half = ((q >> (r - 1)) & 1) != 0;
        const bool rest = sticky || (q & ((uint64_t{1} << (r - 1)) - 1)) != 0;
        if (half && (rest || (mantissa & 1) != 0)) ++mantissa;
        if (mantissa == uint64_t{1} << 24) {
            mantissa >>= 1;
            ++unit;
        }
    }
    if (unit > 104) return {true, 0};  // 2^24 * 2^104 = 2^128: beyond the largest float
    return {false, std::ldexp(static_cast<float>(mantissa), unit)};
}

// A non-negative integer of up to 320 bits, least significant limb first.
struct Wide {
    std::array<uint32_t, 10> limb{};
    int size = 0;  // limb[size - 1] != 0, or size == 0 for zero
};

Wide wideOf(uint64_t v) {
    Wide w;
    while (v != 0) {
        w.limb[w.size++] = static_cast<uint32_t>(v);
        v >>= 32;
    }
    return w;
}

void multiplySmall(Wide& w, uint32_t factor) {
    uint64_t carry = 0;
    for (int i = 0; i < w.size; ++i) {
        const uint64_t product = static_cast<uint64_t>(w.limb[i]) * factor + carry;
        w.limb[i] = static_cast<uint32_t>(product);
        carry = product >> 32;
    }
    if (carry != 0) w.limb[w.size++] = static_cast<uint32_t>(carry);
}

void multiplyPowerOfTen(Wide& w, int k) {
    for (; k >= 9; k -= 9) multiplySmall(w, 1'000'000'000);
    uint32_t rest = 1;
    for (; k > 0; --k) rest *= 10;
    multiplySmall(w, rest);
}

void shiftLeft(Wide& w, int bits) {
    if (w.size == 0 || bits == 0) return;
    const int limbs = bits / 32;
    const int within = bits % 32;
    Wide out;
    out.size = w.size + limbs + 1;
    for (int i = w.size - 1; i >= 0; --i) {
        const uint64_t moved = static_cast<uint64_t>(w.limb[i]) << within;
        out.limb[i + limbs + 1] |= static_cast<uint32_t>(moved >> 32);
        out.limb[i + limbs] |= static_cast<uint32_t>(moved);
    }
    while (out.size > 0 && out.limb[out.size - 1] == 0) --out.size;
    w = out;
}

int bitLength(const Wide& w) {
    return w.size == 0 ? 0 : 32 * (w.size - 1) + std::bit_width(w.limb[w.size - 1]);
}

int compare(const Wide& a, const Wide& b) {
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    for (int i = a.size - 1; i >= 0; --i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

// a -= b, for b <= a.
void subtract(Wide& a, const Wide& b) {
    int64_t borrow = 0;
    for (int i = 0; i < a.size; ++i) {
        int64_t d = static_cast<int64_t>(a.limb[i]) - borrow - (i < b.size ? b.limb[i] : 0);
        borrow = d < 0 ? 1 : 0;
        if (d < 0) d += int64_t{1} << 32;
        a.limb[i] = static_cast<uint32_t>(d);
    }
    while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

bool bit(const Wide& w, int index) {
    const int i = index / 32;
    return i < w.size && ((w.limb[i] >> (index % 32)) & 1) != 0;
}

bool anyBitBelow(const Wide& w, int index) {
    for (int i = 0; i < w.size && 32 * i < index; ++i) {
        const int inLimb = std::min(index - 32 * i, 32);
        const uint32_t mask = inLimb == 32 ? ~uint32_t{0} : (uint32_t{1} << inLimb) - 1;
        if ((w.limb[i] & mask) != 0) return true;
    }
    return false;
}

// digits * 10^exponent, digits < 10^18.
Rounded roundDecimal(uint64_t digits, int exponent) {
    if (digits == 0) return {};
    if (exponent >= 39) return {true, 0};  // at least 1E+39
    if (exponent <= -64) return {};        // below 1E-46, under half the smallest subnormal
    if (exponent >= 0) {
        Wide n = wideOf(digits);
        multiplyPowerOfTen(n, exponent);
        const int shift = std::max(bitLength(n) - 64, 0);
        uint64_t top = 0;
        for (int i = 63; i >= 0; --i) top = top << 1 | (bit(n, shift + i) ? 1 : 0);
        return roundToSingle(top, anyBitBelow(n, shift), shift);
    }
    // floor(digits * 2^s / 10^k) with s chosen so that the quotient lies in (2^26, 2^28).
    Wide divisor = wideOf(1);
    multiplyPowerOfTen(divisor, -exponent);
    const int s = 27 + bitLength(divisor) - static_cast<int>(std::bit_width(digits));
    Wide rest = wideOf(digits);
    if (s >= 0)
        shiftLeft(rest, s);
    else
        shiftLeft(divisor, -s);
    uint64_t quotient = 0;
    for (int i = 28; i >= 0; --i) {
        Wide part = divisor;
        shiftLeft(part, i);
        if (compare(rest, part) >= 0) {
            subtract(rest, part);
            quotient |= uint64_t{1} << i;
        }
    }
    return roundToSingle(quotient, rest.size != 0, -s);
}

// ---- the number rule -------------------------------------------------------------------

enum class TypeCharacter : uint8_t { None, Single, Double, Integer, Long };

TypeCharacter typeOf(int c) {
    switch (c) {
        case '!': return TypeCharacter::Single;
        case '#': return TypeCharacter::Double;
        case '%': return TypeCharacter::Integer;
        case '&': return TypeCharacter::Long;
        default: return TypeCharacter::None;
    }
}

// Whether negative/magnitude is a whole number that the type character allows.
bool fitsType(TypeCharacter type, bool negative, uint64_t wholeMagnitude) {
    switch (type) {
        case TypeCharacter::Integer: return wholeMagnitude <= (negative ? 32768u : 32767u);
        case TypeCharacter::Long: return wholeMagnitude <= (negative ? 2147483648u : 2147483647u);
        default: return true;
    }
}

// The magnitude of digits * 10^exponent when it is a whole number of at most 2^32.
std::optional<uint64_t> wholeMagnitude(uint64_t digits, int exponent) {
    constexpr uint64_t limit = uint64_t{1} << 32;
    if (digits == 0) return 0;
    for (; exponent < 0; ++exponent) {
        if (digits % 10 != 0) return std::nullopt;
        digits /= 10;
    }
    for (; exponent > 0; --exponent) {
        if (digits > limit) return std::nullopt;
        digits *= 10;
    }
    if (digits > limit) return std::nullopt;
    return digits;
}

// Reads a number from `line` at `pos`; on return `pos` is just after its last character.
struct NumberScan {
    std::string_view line;
    size_t pos = 0;
    bool inside = false;  // blanks are ignored only once the number has begun

    // The next character of the number and where it stands, looking past blanks inside it.
    std::pair<int, size_t> peek() const {
        size_t at = pos;
        if (inside)
            while (at < line.size() && isInnerBlank(line[at])) ++at;
        return {at < line.size() ? static_cast<uint8_t>(line[at]) : -1, at};
    }
    void take(size_t at) {
        pos = at + 1;
        inside = true;
    }
};

NumberAnswer finish(const Rounded& r, bool negative) {
    if (r.overflow) return {NumberAnswer::Outcome::Overflow, 0};
    const float v = r.magnitude == 0 ? 0.0f : (negative ? -r.magnitude : r.magnitude);
    return {NumberAnswer::Outcome::Value, v};
}

}  // namespace

std::optional<Text> readTextAnswer(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && isOuterBlank(line[start])) ++start;
    if (start < line.size() && line[start] == '"') {
        const size_t close = line.find('"', start + 1);
        if (close == std::string_view::npos) return Text(line.substr(start + 1));
        size_t after = close + 1;
        while (after < line.size() && isOuterBlank(line[after])) ++after;
        if (after != line.size()) return std::nullopt;
        return Text(line.substr(start + 1, close - start - 1));
    }
    if (line.find(',', start) != std::string_view::npos) return std::nullopt;
    size_t end = line.size();
    while (end > start && line[end - 1] == ' ') --end;
    return Text(line.substr(start, end - start));
}

NumberAnswer readNumberAnswer(std::string_view line) {
    NumberScan scan{line};
    while (scan.pos < line.size() && isOuterBlank(line[scan.pos])) ++scan.pos;

    bool negative = false;
    Rounded rounded;
    std::optional<uint64_t> whole;  // the exact magnitude, when whole and small enough

    if (scan.pos < line.size() && line[scan.pos] == '&') {
        // &H hexadecimal, &O or & alone octal; a whole number, no blanks inside.
        size_t at = scan.pos + 1;
        int bitsPerDigit = 3;
        if (at < line.size() && (line[at] == 'H' || line[at] == 'h')) {
            bitsPerDigit = 4;
            ++at;
        } else if (at < line.size() && (line[at] == 'O' || line[at] == 'o')) {
            ++at;
        }
        uint64_t top = 0;  // the leading bits; further digits only widen it
        int droppedBits = 0;
        bool droppedNonZero = false;
        for (; at < line.size(); ++at) {
            const char c = line[at];
            int digit;
            if (c >= '0' && c <= '7') digit = c - '0';
            else if (bitsPerDigit == 4 && isDigit(c)) digit = c - '0';
            else if (bitsPerDigit == 4 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else if (bitsPerDigit == 4 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else break;
            if (top < uint64_t{1} << 56) {
                top = top << bitsPerDigit | static_cast<uint64_t>(digit);
            } else {
                droppedBits += bitsPerDigit;
                droppedNonZero = droppedNonZero || digit != 0;
            }
        }
        scan.pos = at;
        scan.inside = true;
        if (droppedBits == 0 && top < 65536 && top >= 32768) {
            negative = true;  // taken as a signed 16-bit integer
            top = 65536 - top;
        }
        if (droppedBits == 0) whole = top;
        rounded = roundToSingle(top, droppedNonZero, droppedBits);
    } else {
        auto [c, at] = scan.peek();
        if (c == '+' || c == '-') {
            negative = c == '-';
            scan.take(at);
            std::tie(c, at) = scan.peek();
        }
        constexpr int keptDigits = 18;
        uint64_t digits = 0;
        int significant = 0;
        int exponent = 0;  // the power of ten of the last kept digit
        bool point = false;
        for (;; std::tie(c, at) = scan.peek()) {
            if (isDigit(c)) {
                if (significant == 0 && c == '0') {
                    if (point) --exponent;
                } else if (significant < keptDigits) {
                    digits = digits * 10 + static_cast<uint64_t>(c - '0');
                    ++significant;
                    if (point) --exponent;
                } else if (!point) {
                    ++exponent;  // counts for the size only
                }
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
            scan.take(at);
        }
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
            scan.take(at);
            std::tie(c, at) = scan.peek();
            bool negativeExponent = false;
            if (c == '+' || c == '-') {
                negativeExponent = c == '-';
                scan.take(at);
                std::tie(c, at) = scan.peek();
            }
            int written = 0;  // saturates far beyond any float; the line holds 255 bytes
            for (; isDigit(c); std::tie(c, at) = scan.peek()) {
                written = std::min(written * 10 + (c - '0'), 100'000);
                scan.take(at);
            }
            exponent += negativeExponent ? -written : written;
        }
        whole = wholeMagnitude(digits, exponent);
        rounded = roundDecimal(digits, exponent);
    }

    const auto [c, at] = scan.peek();
    const TypeCharacter type = typeOf(c);
    if (type != TypeCharacter::None) scan.take(at);
    size_t end = scan.pos;
    while (end < line.size() && isOuterBlank(line[end])) ++end;
    if (end != line.size()) return {NumberAnswer::Outcome::Invalid, 0};
    const bool wholeType = type == TypeCharacter::Integer || type == TypeCharacter::Long;
    if (wholeType && !(whole && fitsType(type, negative, *whole)))
        return {NumberAnswer::Outcome::TypeMismatch, 0};
    return finish(rounded, negative);
}
