/*
 * Opens libcups with dlopen and fills one table of function pointers, which later calls to load()
 * return without opening it again.
 */
#include "cups_library.h"

#include <dlfcn.h>

#include <string>

#include "failure_note.h"
#include "loaded_library.h"

namespace CupsLibrary {

namespace {

// The soname of Debian's libcups2, the package the cause names.
constexpr const char* soname = "libcups.so.2";

Functions functions;
bool loaded = false;

}  // namespace

const Functions* load() {
    if (loaded) return &functions;
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        FailureNote::note(std::string("CUPS printing needs libcups2 (") + dlerror() + ")");
        return nullptr;
    }
    bool complete = true;
// `&& complete` stands last so that resolve() runs for each name even after one has failed.
#define KORVANEX_CUPS_RESOLVE(name) complete = LoadedLibrary::resolve(library, #name, functions.name) && complete;
    KORVANEX_CUPS_FUNCTIONS(KORVANEX_CUPS_RESOLVE)
#undef KORVANEX_CUPS_RESOLVE
    if (!complete) {
        FailureNote::note("CUPS printing needs libcups2; the installed libcups lacks functions it needs");
        dlclose(library);
        return nullptr;
    }
    // Set only when all names resolved, so a failed load is tried anew next time.
    loaded = true;
    return &functions;
}

}  // namespace CupsLibrary
