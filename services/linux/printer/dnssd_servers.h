// Print servers that take raw bytes, announced on the network over DNS-SD
// (_pdl-datastream._tcp), found through Avahi's client library where its daemon runs. The
// library is loaded only for --printers; without it, or without the daemon, the look-up is
// skipped with a note.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace DnssdServers {

struct Found {
    std::vector<Host::FoundPrinter> servers;
    std::string note;  // why none were looked for, or why the search was cut short
};

Found browse(long deadlineMilliseconds);

}  // namespace DnssdServers
