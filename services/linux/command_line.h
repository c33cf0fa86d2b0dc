// The command line of the two programs: --help and --version, nothing else.
#pragma once

#include <string_view>

struct ProgramUsage {
    std::string_view name;         // the program's name, e.g. "korvanex"
    std::string_view summary;      // what the program does, for --help
};

// Reads the arguments before anything touches the terminal and returns when there are none.
// --help and --version write to standard output and end the program with status 0; any
// other argument ends it with the usage line on standard error and status 2.
void readCommandLine(int argc, char** argv, const ProgramUsage& usage);
