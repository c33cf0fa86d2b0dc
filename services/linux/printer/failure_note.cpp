/*
 * Holds one cause for the process: note starts it afresh, add extends it, and lastFailureCause
 * lends a view of it.
 */
#include "failure_note.h"

#include <string>

#include "host.h"
#include "lpt1_value.h"
#include "visible_text.h"

namespace FailureNote {

namespace {

std::string cause;

}  // namespace

// `why` must not be a view of `cause`, which is overwritten before `why` is read.
void note(std::string_view why) {
    cause = "LPT1=";
    cause += VisibleText::of(Lpt1::value());
    cause += ": ";
    cause += VisibleText::of(why);
}

void add(std::string_view more) {
    cause += "; ";
    cause += VisibleText::of(more);
}

}  // namespace FailureNote

std::string_view Host::lastFailureCause() { return FailureNote::cause; }
