// Where a program statement stands in the source. As a defaulted argument of a service,
// here() takes the calling statement's file and line, which an error report turns into
// that statement's address.
#pragma once

struct StatementPlace {
    const char* file = "";
    unsigned line = 0;

    static constexpr StatementPlace here(const char* file = __builtin_FILE(),
                                         unsigned line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};
