/*
 * Turns the environment variable's text into the printer wait limit in milliseconds, accepting
 * only plain decimal digits within range.
 */
#include "printer_deadline.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace PrinterDeadline {

std::optional<long> setting(const char* text) {
    if (text == nullptr || *text == '\0') return defaultMilliseconds;
    const std::string_view digits(text);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars takes a leading minus; a setting is digits only.
    if (digits.front() == '-' || error != std::errc{} || end != digits.data() + digits.size() || value < 1 ||
        value > longestMilliseconds)
        return std::nullopt;
    return value;
}

// Text that setting refuses counts as the default here, so a caller gets a usable limit either
// way.
long inForce() { return setting(std::getenv(variable)).value_or(defaultMilliseconds); }

}  // namespace PrinterDeadline
