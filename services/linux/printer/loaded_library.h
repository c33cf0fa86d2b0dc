// A library loaded at run time (dlopen), its functions found by name into a table of
// pointers typed by its headers.
#pragma once

#include <dlfcn.h>

namespace LoadedLibrary {

// Points `pointer` at the library's function `name`; false when the library has none.
template <typename Pointer>
bool resolve(void* library, const char* name, Pointer& pointer) {
    pointer = reinterpret_cast<Pointer>(dlsym(library, name));
    return pointer != nullptr;
}

}  // namespace LoadedLibrary

// One member of a table of functions: a pointer of the function's own type.
#define KORVANEX_FUNCTION_POINTER(name) decltype(&::name) name;
