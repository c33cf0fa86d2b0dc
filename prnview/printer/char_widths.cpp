#include "char_widths.h"

#include <array>

namespace CharWidths {

namespace {

constexpr int32_t unitsPerDot = unitsPerInch / 120;

// Dots per character for the bytes 32-126; the block graphics and national letters above
// 127 keep the full 12-dot cell so that frames still join up.
constexpr std::array<uint8_t, 95> asciiDots = {
    10, 5,  8,  12, 12, 12, 12, 5,  6,  6,  12, 12, 5,  12, 5, 10,  // space ! " # $ % & ' ( ) * + , - . /
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12,                         // 0-9
    5,  5,  10, 12, 10, 12, 12,                                     // : ; < = > ? @
    12, 12, 12, 12, 12, 12, 12, 12, 8,  11, 12, 12, 12,             // A-M
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,             // N-Z
    8,  10, 8,  12, 12, 5,                                          // [ \ ] ^ _ `
    12, 11, 11, 12, 12, 10, 11, 11, 8,  9,  10, 8,  12,             // a-m
    11, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 11,             // n-z
    9,  5,  9,  12,                                                 // { | } ~
};

}  // namespace

int32_t proportional(uint8_t code) {
    if (code >= 32 && code < 127) return asciiDots[code - 32] * unitsPerDot;
    return 12 * unitsPerDot;
}

}  // namespace CharWidths
