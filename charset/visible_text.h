// Text from outside (a file name, what a server sends) made safe to write to a terminal:
// ESC as \e, every other control byte, DEL, and every byte that is not part of valid UTF-8
// (the C1 controls among them) as \xhh, and the backslash as \\; printable UTF-8 stays.
#pragma once

#include <string>
#include <string_view>

namespace VisibleText {

std::string of(std::string_view text);

}  // namespace VisibleText
