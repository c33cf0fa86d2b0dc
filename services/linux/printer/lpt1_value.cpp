/*
 * Keeps its own copy of LPT1, so a later change to the environment shows only after another
 * readAtOpen.
 */
#include "lpt1_value.h"

#include <cstdlib>
#include <string>

namespace Lpt1 {

namespace {

std::string inUse;
bool read = false;

}  // namespace

std::string_view readAtOpen() {
    const char* found = std::getenv("LPT1");
    inUse = found == nullptr || *found == '\0' ? "/dev/lp0" : found;
    read = true;
    // This view points into `inUse`, so the next readAtOpen may invalidate it.
    return inUse;
}

std::string_view value() { return read ? inUse : readAtOpen(); }

}  // namespace Lpt1
