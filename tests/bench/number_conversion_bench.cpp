// Speed of the two number conversions: numberText over floats spread across the whole
// range (normal and subnormal, both signs), and readNumberAnswer over typed decimal lines
// (short answers, seven-digit forms, 18-digit and halfway lines, exponents, &H). Prints
// the best time per call over several rounds.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "answer_reading.h"
#include "print_item.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 7;

std::vector<float> spreadFloats() {
    std::vector<float> values;
    for (uint32_t bits = 1; bits < 0x7F800000u; bits += 2039)
        values.push_back(std::bit_cast<float>(bits | ((bits & 1) << 31)));
    return values;
}

std::vector<std::string> typedLines() {
    std::vector<std::string> lines;
    const char* fixed[] = {"24",
                           "  79",
                           "-3",
                           "12.5",
                           ".0000001",
                           "1.234568E+07",
                           "3.4028235E+38",
                           "1D-45",
                           "123456789012345678901234",
                           "0.000000000000000000000000000000000000000000701",
                           "16777217",
                           "1 2 3 . 4 5",
                           "&HFFFF",
                           "&O777",
                           "2.5%",
                           "33554431.999999999"};
    for (const char* line : fixed) lines.emplace_back(line);
    // Seven-digit display forms, read back as line entry would see them.
    for (uint32_t bits = 0x00800000u; bits < 0x7F000000u; bits += 0x00100001u) {
        const Text shown = numberText(std::bit_cast<float>(bits));
        lines.push_back(shown.substr(1));
    }
    // Long digit strings, halfway between two floats and not.
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 400; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::string line = std::to_string(x % 1'000'000'000'000'000'000u);
        line.insert(line.size() / 2, ".");
        line += "E" + std::to_string(static_cast<int>(x % 80) - 40);
        lines.push_back(line);
    }
    return lines;
}

template <typename Body>
double bestNanosecondsPerCall(std::size_t calls, Body body) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        body();
        const std::chrono::duration<double, std::nano> took = Clock::now() - start;
        best = std::min(best, took.count() / static_cast<double>(calls));
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<float> values = spreadFloats();
    std::size_t length = 0;
    const double textNs = bestNanosecondsPerCall(values.size(), [&] {
        for (float v : values) length += numberText(v).size();
    });

    const std::vector<std::string> lines = typedLines();
    constexpr int repeats = 200;
    uint32_t sum = 0;
    const double answerNs = bestNanosecondsPerCall(lines.size() * repeats, [&] {
        for (int k = 0; k < repeats; ++k)
            for (const std::string& line : lines) sum += std::bit_cast<uint32_t>(readNumberAnswer(line).value);
    });

    std::printf("numberText:       %7.1f ns per call (%zu floats)\n", textNs, values.size());
    std::printf("readNumberAnswer: %7.1f ns per call (%zu lines)\n", answerNs, lines.size());
    std::printf("(checksum %zu %08X)\n", length, static_cast<unsigned>(sum));
}
