// What the Linux host knows of the printer's last failure, in words: a leaf that the
// device, the print server and the CUPS code all write to, and the end of the run reads.
#pragma once

#include <string_view>

namespace LinuxPrinter {

// The printer named by LPT1, or the default /dev/lp0 when it is unset or empty.
const char* printerValue();

// Records why the printer failed, for Host::lastFailureCause: "LPT1=<value>: <why>".
void noteFailure(std::string_view why);

}  // namespace LinuxPrinter
