#include "printer_failure.h"

#include <cstdlib>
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

void noteFailure(std::string_view why) {
    failureCause = "LPT1=";
    failureCause += printerValue();
    failureCause += ": ";
    failureCause += why;
}

}  // namespace LinuxPrinter

std::string_view Host::lastFailureCause() { return LinuxPrinter::failureCause; }
