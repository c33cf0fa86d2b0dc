/*
 * Passes each message through VisibleText, prints it behind the program's name and flushes.
 */
#include "messages.h"

#include <cstdio>

#include "visible_text.h"

namespace Messages {

void tell(const std::string& text) {
    std::fprintf(stderr, "prnview: %s\n", VisibleText::of(text).c_str());
    std::fflush(stderr);
}

}  // namespace Messages
