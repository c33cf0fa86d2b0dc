// Turning a typed line into a text answer or a number answer.
//
// The number grammar is this reader's own: at most 18 significant digits are kept, blanks
// may stand inside a number once it has begun, D marks an exponent as E does, and a type
// character may follow. The kept digits and their power of ten then go to the library as
// one short decimal, which rounds it to single precision exactly, ties to even.
#include "answer_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

bool isOuterBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isInnerBlank(char c) { return isOuterBlank(c) || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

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

// A number as read, before its sign is applied.
struct Magnitude {
    bool negative = false;
    bool overflow = false;
    float value = 0;
    std::optional<uint64_t> whole;  // the exact magnitude, when whole and small enough
};

// digits * 10^exponent rounded to single precision; digits has `significant` digits.
void roundDecimal(Magnitude& m, uint64_t digits, int significant, int exponent) {
    if (digits == 0) return;
    char text[48];
    char* end = std::to_chars(text, text + 20, digits).ptr;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, exponent).ptr;
    // Out of range is an overflow for a value of at least 1, and zero below the subnormals.
    if (std::from_chars(text, end, m.value).ec == std::errc::result_out_of_range)
        m.overflow = significant + exponent > 0;
}

// &H hexadecimal, &O or & alone octal; a whole number, no blanks inside.
Magnitude readRadixNumber(NumberScan& scan) {
    const std::string_view line = scan.line;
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
    Magnitude m;
    if (droppedBits == 0 && top < 65536 && top >= 32768) {
        m.negative = true;  // taken as a signed 16-bit integer
        top = 65536 - top;
    }
    if (droppedBits == 0) m.whole = top;
    // Once bits were dropped, top holds 57 or more, so its lowest bit stands far below the
    // float's last one and can carry the dropped bits into the rounding.
    m.value = std::ldexp(static_cast<float>(top | (droppedNonZero ? 1u : 0u)), droppedBits);
    m.overflow = std::isinf(m.value);
    return m;
}

// A decimal with optional sign, point and E or D exponent.
Magnitude readDecimalNumber(NumberScan& scan) {
    Magnitude m;
    auto [c, at] = scan.peek();
    if (c == '+' || c == '-') {
        m.negative = c == '-';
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
    m.whole = wholeMagnitude(digits, exponent);
    roundDecimal(m, digits, significant, exponent);
    return m;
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
    const bool radix = scan.pos < line.size() && line[scan.pos] == '&';
    const Magnitude m = radix ? readRadixNumber(scan) : readDecimalNumber(scan);

    const auto [c, at] = scan.peek();
    const TypeCharacter type = typeOf(c);
    if (type != TypeCharacter::None) scan.take(at);
    size_t end = scan.pos;
    while (end < line.size() && isOuterBlank(line[end])) ++end;
    if (end != line.size()) return {NumberAnswer::Outcome::Invalid, 0};
    const bool wholeType = type == TypeCharacter::Integer || type == TypeCharacter::Long;
    if (wholeType && !(m.whole && fitsType(type, m.negative, *m.whole)))
        return {NumberAnswer::Outcome::TypeMismatch, 0};
    if (m.overflow) return {NumberAnswer::Outcome::Overflow, 0};
    const float v = m.value == 0 ? 0.0f : (m.negative ? -m.value : m.value);
    return {NumberAnswer::Outcome::Value, v};
}
