// The command line of the two programs: --help, --version and --printers, nothing else.
#pragma once

#include <string>
#include <string_view>

struct ProgramUsage {
    std::string_view name;     // the program's name, e.g. "korvanex"
    std::string_view summary;  // what the program does, for --help
};

enum class CommandLineRequest { Run, ListPrinters };

// Reads the arguments before anything touches the terminal and returns Run when there are
// none, ListPrinters for --printers. --help and --version write to standard output and end
// the program with status 0; any other argument ends it with the usage line on standard
// error and status 2.
CommandLineRequest readCommandLine(int argc, char** argv, const ProgramUsage& usage);

// Writes the listing of --printers to standard output and ends the program: status 0, or 1
// when it could not be written. A look-up left behind for its silence is not waited for.
[[noreturn]] void endWithListing(const std::string& listing);
