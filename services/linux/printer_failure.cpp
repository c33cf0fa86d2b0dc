/*
 * Keeps one failure text for the whole process: each noteFailure replaces the last, and
 * Host::lastFailureCause hands out a view of it, which the next noteFailure can leave dangling.
 */
#include "printer_failure.h"

#include <time.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

namespace LinuxPrinter {

namespace {

constexpr const char* defaultPath = "/dev/lp0";
std::string failureCause;

}  // namespace

const char* printerValue() {
    const char* value = std::getenv("LPT1");
    return value == nullptr || *value == '\0' ? defaultPath : value;
}

// `why` must not point into `failureCause`, which is overwritten before `why` is appended.
void noteFailure(std::string_view why) {
    failureCause = "LPT1=";
    failureCause += printerValue();
    failureCause += ": ";
    failureCause += why;
}

std::string errorWords(int error) {
    std::string text(std::strerror(error));
    // tolower is undefined for a negative char, hence the cast.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

long monotonicMilliseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Rounded down: 12 s and 345678901 ns give 12345.
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace LinuxPrinter

std::string_view Host::lastFailureCause() { return LinuxPrinter::failureCause; }
