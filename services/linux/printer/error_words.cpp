/*
 * Copies strerror's text into a string of its own before lowering the first letter.
 */
#include "error_words.h"

#include <cctype>
#include <cstring>

namespace ErrorWords {

std::string of(int error) {
    std::string text(std::strerror(error));
    // tolower is undefined for negative values, which a plain char can hold.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace ErrorWords
