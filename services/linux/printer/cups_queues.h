// The queues of the CUPS server libcups would use (CUPS_SERVER as for any CUPS client), with
// their state and the default destination, for --printers. libcups is loaded as for printing.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace CupsQueues {

struct Found {
    std::vector<Host::FoundPrinter> queues;
    bool listed = false;  // the server answered with its queues
    std::string note;     // why they are not listed, when they are not
};

// Every request is bounded by what is left of `deadlineMilliseconds`.
Found list(long deadlineMilliseconds);

}  // namespace CupsQueues
