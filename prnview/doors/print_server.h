// prnview as a network printer: raw print jobs over TCP, as a print server takes them, one
// connection at a time. All connections together are one continuous paper feed.
#pragma once

#include <string>

#include "options.h"
#include "printer_faults.h"

namespace PrintServer {

// Listens on settings.listen until SIGINT or SIGTERM, writing settings.output after each
// connection closes and once more at the stop if bytes came since. Returns the exit status.
int run(const Options::Settings& settings);

// The same, with faults that may change while it runs (settings.faults are not looked at).
int run(const Options::Settings& settings, PrinterFaults::Live& faults);

}  // namespace PrintServer
