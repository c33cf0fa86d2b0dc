// prnview as a network printer: raw print jobs over TCP, as a print server takes them, one
// connection at a time. All connections together are one continuous paper feed.
#pragma once

#include <string>

#include "options.h"

namespace PrintServer {

// "[HOST:]PORT" into its parts; HOST may be an IPv6 address in brackets. False when the text
// is not of that form.
bool parseAddress(const std::string& text, std::string& host, std::string& port);

// Listens on settings.listen until SIGINT or SIGTERM, writing settings.output after each
// connection closes and once more at the stop if bytes came since. Returns the exit status.
int run(const Options::Settings& settings);

}  // namespace PrintServer
