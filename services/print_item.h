// One item of a print statement, on the screen or on the printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "statement_place.h"

// Texts are plain byte strings; every byte value 0 to 255 may occur.
using Text = std::string;

struct PrintItem {
    enum class Kind : uint8_t { Characters, Number, Tab };

    Kind kind;
    std::string_view text;  // Kind::Characters; must outlive the statement that prints it
    float number = 0;       // Kind::Number, written as numberText and one blank
    int16_t tab = 0;        // Kind::Tab, the column counted from 1

    static constexpr PrintItem ofText(std::string_view t) { return {Kind::Characters, t, 0, 0}; }
    static constexpr PrintItem ofNumber(float v) { return {Kind::Number, {}, v, 0}; }
    static constexpr PrintItem ofTab(int16_t column) { return {Kind::Tab, {}, 0, column}; }
};

// The display form of a single-precision number: a sign position ("-" or a blank)
// and at most seven significant digits, in fixed or exponent form.
Text numberText(float value);

// The whole-number conversion: round to nearest, halves to even, into a signed 16-bit
// integer; RunError 6 when the rounded value does not fit.
int16_t wholeNumber(float value, StatementPlace where = StatementPlace::here());
