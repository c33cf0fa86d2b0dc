// Where a program of the system that the tests run is installed. Debian keeps the
// administrator's programs (cupsd, lpadmin, cupsenable, lpinfo) in /usr/sbin, which an
// ordinary user's PATH lacks, so the tests never count on PATH to find one.
#pragma once

#include <unistd.h>

#include <string>

// The full path of the program `name` in the folders Debian's packages install programs in;
// the bare name where none has it, so that the shell's "not found" names it.
inline std::string systemTool(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return name;
}
