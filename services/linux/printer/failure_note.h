// Why the printer failed, in words, as Host::lastFailureCause gives it to the end of the run:
// "LPT1=<value>: <why>", with control bytes shown as escapes, since a server or a file name
// may have sent them.
#pragma once

#include <string_view>

namespace FailureNote {

// Replaces the cause noted before.
void note(std::string_view why);
// Adds what the close did about the failure: "...: <why>; <more>".
void add(std::string_view more);

}  // namespace FailureNote
