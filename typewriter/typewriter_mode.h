// The typewriter mode: each typed line goes to the printer at a tab column.
#pragma once

#include <cstdint>

enum class TypewriterVariant : uint8_t {
    SetUp,       // inside the set-up program; "MENU" goes back to its action prompt
    StandAlone,  // the typewriter program; "QUIT" ends it
};

namespace TypewriterMode {

// One visit of the mode; returns when the variant's exit word is typed.
void run(TypewriterVariant variant);

}  // namespace TypewriterMode
