// "--printers": one line for each printer the machine can reach, starting with the LPT1
// value that prints to it, then what it is and whether this user can print to it now, in
// the words of the failure causes the programs report, with what to do; and, with LPT1 set,
// what the programs would do with it.
#pragma once

#include <string>
#include <string_view>

#include "host.h"

namespace PrinterList {

// The path a value of LPT1 prints to (a serial line without its settings), empty for a
// print server or a CUPS queue.
std::string pathNamedBy(std::string_view lpt1);

// The listing of a survey, for LPT1's value `lpt1` (nullptr or empty: not set).
std::string text(const Host::PrinterSurvey& survey, const char* lpt1);

// Surveys the host for LPT1's value and returns the listing.
std::string listing();

}  // namespace PrinterList
