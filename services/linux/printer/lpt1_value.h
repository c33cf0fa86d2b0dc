// The value of LPT1, which names the printer: read once, when the printer is opened, and
// kept for the notes of that printer's failures.
#pragma once

#include <string_view>

namespace Lpt1 {

// Reads LPT1 afresh: the printer it names, or the default /dev/lp0 when it is unset or empty.
std::string_view readAtOpen();
// The value the last open read; read now if no open has.
std::string_view value();

}  // namespace Lpt1
