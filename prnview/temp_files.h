// Output files are written under a hidden temporary name beside their final name and moved
// into place only when complete, so that no half-written file ever carries the final name.
#pragma once

#include <cstdio>
#include <string>

namespace TempFiles {

// Creates an empty temporary file in the directory of finalName, with the permissions a new
// file would get there. Returns the open stream, or nullptr with error set.
FILE* create(const std::string& finalName, std::string& tempName, std::string& error);

// Flushes a written file to the disk and closes it. False with error set ("cannot write
// NAME") when something did not reach the disk.
bool closeWritten(FILE* stream, const std::string& name, std::string& error);

// Moves a complete temporary file to its final name.
bool install(const std::string& tempName, const std::string& finalName, std::string& error);

// Deletes a temporary file that will not be completed.
void discard(const std::string& tempName);

// From now on, an interrupt, hang-up or termination deletes every temporary file not yet
// installed before the program dies.
void discardOnSignals();

}  // namespace TempFiles
