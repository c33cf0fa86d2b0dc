// The print statement rules, shared by the screen and the printer: items in order, the fit
// rule for texts and numbers, the tab rule, and the closing line end. Each target brings its
// own column (counted from 0), width, text and blank output and line end as static functions.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "print_item.h"

namespace PrintStatement {

template <typename Target>
void printFitted(std::string_view text) {
    if (text.empty()) return;
    const int column = Target::column();
    if (column != 0 && static_cast<int>(text.size()) > Target::width() - column) Target::lineEnd();
    Target::writeText(text);
}

template <typename Target>
void printTab(int16_t n) {
    const int target = std::max(n - 1, 0) % Target::width();
    if (target < Target::column()) Target::lineEnd();
    while (Target::column() < target) Target::writeBlank();
}

template <typename Target>
void run(std::span<const PrintItem> items, bool endsLine) {
    for (const PrintItem& item : items) {
        switch (item.kind) {
        case PrintItem::Kind::Characters: printFitted<Target>(item.text); break;
        case PrintItem::Kind::Number: {
            Text text = numberText(item.number);
            text.push_back(' ');
            printFitted<Target>(text);
            break;
        }
        case PrintItem::Kind::Tab: printTab<Target>(item.tab); break;
        }
    }
    if (endsLine) Target::lineEnd();
}

}  // namespace PrintStatement
