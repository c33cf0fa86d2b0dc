/*
 * Keeps the words for the printer's latest failure in one string that printer kinds write and
 * Host::lastFailureCause reads, beside helpers for LPT1's value, error texts, the clock and the
 * deadline. noteFailure starts the text afresh and addToFailure only extends it, so a cause has to
 * be noted before anything is added.
 */
#include "printer_failure.h"

#include <time.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "visible_text.h"

namespace LinuxPrinter {

namespace {

constexpr const char* defaultPath = "/dev/lp0";
std::string failureCause;
bool (*interruption)() = nullptr;

}  // namespace

const char* printerValue() {
    const char* value = std::getenv("LPT1");
    return value == nullptr || *value == '\0' ? defaultPath : value;
}

void noteFailure(std::string_view why) {
    failureCause = "LPT1=";
    failureCause += VisibleText::of(printerValue());
    failureCause += ": ";
    failureCause += VisibleText::of(why);
}

void addToFailure(std::string_view more) {
    failureCause += "; ";
    failureCause += VisibleText::of(more);
}

std::string errorWords(int error) {
    std::string text(std::strerror(error));
    // tolower is undefined for a negative char, hence the detour through unsigned char.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

long monotonicMilliseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<long> deadlineSetting(const char* text) {
    if (text == nullptr || *text == '\0') return defaultDeadlineMilliseconds;
    const std::string_view digits(text);
    long value = 0;
    // Parsing stops at the first non-digit: "500ms" yields 500 with end at the "m", and the
    // comparison of end below refuses it.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars takes a leading minus; a setting is digits only.
    if (digits.front() == '-' || error != std::errc{} || end != digits.data() + digits.size() || value < 1 ||
        value > longestDeadlineMilliseconds)
        return std::nullopt;
    return value;
}

long printerDeadline() { return deadlineSetting(std::getenv(deadlineVariable)).value_or(defaultDeadlineMilliseconds); }

void setWaitInterruption(bool (*interrupted)()) { interruption = interrupted; }

bool waitInterrupted() { return interruption != nullptr && interruption(); }

}  // namespace LinuxPrinter

// The view points into failureCause, so the next noted or added failure invalidates it.
std::string_view Host::lastFailureCause() { return LinuxPrinter::failureCause; }
