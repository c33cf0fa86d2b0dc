// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS answer_fuzz.
//
// Feeds arbitrary lines of up to 255 bytes to the text rule and the number rule. Neither
// may crash; a text answer is a piece of the line; a number answer of a decimal number
// agrees bit for bit with the slow reference reading, and its display form reads back
// to a nearby value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "answer_reading.h"
#include "reference_number.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void checkText(std::string_view line) {
    const std::optional<Text> answer = readTextAnswer(line);
    if (!answer) return;
    check(line.find(*answer) != std::string_view::npos);
    const size_t start = line.find_first_not_of(" \t\n");
    const bool quoted = start != std::string_view::npos && line[start] == '"';
    if (!quoted) {
        check(answer->find(',') == std::string::npos);
        check(answer->empty() ||
              (answer->back() != ' ' && answer->front() != ' ' && answer->front() != '\t' && answer->front() != '\n'));
    } else {
        check(answer->find('"') == std::string::npos);
    }
}

void checkNumber(std::string_view line) {
    const NumberAnswer a = readNumberAnswer(line);
    using Outcome = NumberAnswer::Outcome;
    check(a.outcome == Outcome::Value || a.outcome == Outcome::Invalid || a.outcome == Outcome::Overflow ||
          a.outcome == Outcome::TypeMismatch);
    if (a.outcome == Outcome::Value) {
        check(std::isfinite(a.value));
        const Text shown = numberText(a.value);
        check(shown.size() >= 2 && shown.size() <= 13);
        const NumberAnswer back = readNumberAnswer(shown);
        check(back.outcome == Outcome::Value);
        const float error = std::abs(back.value - a.value);
        check(error <= std::max(std::abs(a.value) * 6e-7f, 1.5e-45f));
    }
    const size_t start = line.find_first_not_of(" \t\n");
    if (a.outcome == Outcome::TypeMismatch)  // only a % or & type character raises it
        check(line.find('%') != std::string_view::npos ||
              (start != std::string_view::npos && line.find('&', start + 1) != std::string_view::npos));
    if (a.outcome != Outcome::Value && a.outcome != Outcome::Overflow) return;

    const std::optional<ReferenceNumber::Decimal> decimal = ReferenceNumber::parseDecimal(line);
    const bool whole = start != std::string_view::npos && line[start] == '&';
    check(whole || decimal.has_value());  // every accepted decimal line is recognised
    if (!decimal) return;
    const ReferenceNumber::Result expected = ReferenceNumber::toSingle(*decimal);
    if (expected.overflow) {
        check(a.outcome == Outcome::Overflow);
    } else {
        check(a.outcome == Outcome::Value);
        check(std::bit_cast<uint32_t>(a.value) == std::bit_cast<uint32_t>(expected.value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 255) return 0;  // line entry never holds more
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkText(line);
    checkNumber(line);
    return 0;
}
