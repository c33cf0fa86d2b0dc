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

// Moves a complete temporary file to its final name. A FIFO of that name is not replaced:
// the file is written into it, once a reader has opened it, and then deleted.
bool install(const std::string& tempName, const std::string& finalName, std::string& error);

// Moves a complete temporary file to a name that no file has: finalName, or when that is
// taken, by whatever kind of file, finalName with "-2", "-3", ... before its ending. What
// has a name is never opened or replaced. False with error set; placed is the name it got.
bool installAsNew(const std::string& tempName, const std::string& finalName, std::string& placed, std::string& error);

// Copies what is left to read of one descriptor into the other; false with error set to the
// cause.
bool copy(int from, int into, std::string& error);

// The same into a pipe or FIFO whose reader may stop reading: gives up, with error set, when
// the reader takes no byte for stallMilliseconds, or when SIGINT or SIGTERM is pending.
bool copyToReader(int from, int into, long stallMilliseconds, std::string& error);

// Whether the name is a FIFO.
bool isFifo(const std::string& name);

// Whether an output file can be put in place under the name: its folder exists and takes new
// files, and the name is no folder. False with error set ("cannot write NAME: ...").
bool checkWritable(const std::string& finalName, std::string& error);

// Whether a new file can be made whose name starts with prefix (a folder and "/", and the
// start of a name): one is made and deleted. False with error set to the cause.
bool takesNewFiles(const std::string& prefix, std::string& error);

// A new file without a name in the folder for temporary files (TMPDIR, or /tmp), for bytes
// kept while the program runs; gone when it is closed. nullptr with error set.
FILE* spool(std::string& error);

// The folder spool files go to.
std::string spoolFolder();

// Deletes a temporary file that will not be completed.
void discard(const std::string& tempName);

// From now on, an interrupt, hang-up or termination deletes every temporary file not yet
// installed before the program dies.
void discardOnSignals();

}  // namespace TempFiles
