// libcups, loaded only when LPT1 names a CUPS queue or --printers lists the queues: a run
// that never prints through CUPS maps none of it, nor the dozens of libraries it brings
// (TLS, Kerberos, service discovery). The headers give the types; the functions come from the
// loaded library.
#pragma once

#include <cups/cups.h>

#include "loaded_library.h"

// clang-format off
#define KORVANEX_CUPS_FUNCTIONS(X) \
    X(cupsDoIORequest) X(cupsDoRequest) X(cupsEncryption) X(cupsFreeDests)       \
    X(cupsGetNamedDest) X(cupsGetOption) X(cupsLastError) X(cupsLastErrorString) \
    X(cupsServer) X(cupsSetPasswordCB2) X(cupsUser) X(httpAssembleURIf)          \
    X(httpClose) X(httpConnect2) X(httpError) X(httpGetStatus)                   \
    X(httpSeparateURI) X(httpSetTimeout) X(ippAddInteger) X(ippAddString)        \
    X(ippAddStrings) X(ippDelete) X(ippFindAttribute) X(ippGetBoolean)           \
    X(ippFirstAttribute) X(ippNextAttribute) X(ippGetName) X(ippGetGroupTag)     \
    X(ippGetCount) X(ippGetInteger) X(ippGetString) X(ippNewRequest)             \
    X(ippPort)
// clang-format on

namespace CupsLibrary {

struct Functions {
    KORVANEX_CUPS_FUNCTIONS(KORVANEX_FUNCTION_POINTER)
};

// The library's functions, loaded at the first call; nullptr, with the printer's failure
// cause noted, when it is not installed or lacks one of them.
const Functions* load();

}  // namespace CupsLibrary
