// One whole rendering: a byte stream read to its end, drawn, and the output files put in
// place, or nothing left behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "options.h"

namespace RenderFile {

struct Outcome {
    bool fine = false;
    std::string error;  // when not fine, why; for standard error
    int pages = 0;
    int64_t bytes = 0;  // read from the stream
};

// Reads input to its end and writes the pages under settings.output. Warnings go to standard
// error once each; a warning already in told (when given) is not repeated, and is added.
// No output file may replace the input file.
Outcome render(FILE* input, const std::string& inputName, const Options::Settings& settings,
               std::set<std::string>* told = nullptr);

}  // namespace RenderFile
