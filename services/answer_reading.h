// Turning a typed line into an answer: the text rule and the number rule of line entry.
#pragma once

#include <optional>
#include <string_view>

#include "print_item.h"

// The text answer of a line, or nothing when the line cannot be taken as one answer.
std::optional<Text> readTextAnswer(std::string_view line);

struct NumberAnswer {
    enum class Outcome : uint8_t { Value, Invalid, Overflow, TypeMismatch };
    Outcome outcome;
    float value = 0;
};

NumberAnswer readNumberAnswer(std::string_view line);
