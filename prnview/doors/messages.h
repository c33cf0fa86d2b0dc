// prnview's messages on standard error. What comes from outside (file names, addresses, the
// device URI) may hold any byte: each message is made safe for a terminal as it goes out.
#pragma once

#include <string>

namespace Messages {

// "prnview: " and the text, on a line of its own.
void tell(const std::string& text);

}  // namespace Messages
