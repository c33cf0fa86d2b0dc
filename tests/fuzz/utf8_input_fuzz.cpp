// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS utf8_input_fuzz.
//
// Typed text as bytes: UTF-8 characters, broken ones, Latin-1 letters and ASCII. The first
// bytes of the input choose where the text is cut into reads. Two checks:
// - the keys are the same however the text is cut (no settle time passes between reads);
// - they are those of a reference reader written here on its own: each valid UTF-8
//   character (shortest form, no surrogate, at most U+10FFFF) is its code page 437 byte or a
//   key without character; every other byte of 128 or more is a Latin-1 letter on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cp437.h"
#include "decoded_keys.h"
#include "key_decoder.h"

namespace {

using Host::Key;
using Host::NamedKey;

void check(bool holds) {
    if (!holds) std::abort();
}

Key ofCodePoint(uint32_t codePoint) {
    const int byte = Cp437::fromUnicode(static_cast<char32_t>(codePoint));
    return byte < 0 ? Key::named(NamedKey::OtherKey) : Key::of(static_cast<uint8_t>(byte));
}

// The length of the valid UTF-8 character at `at` and its code point; length 0 if none.
std::size_t validCharacter(const std::string& text, std::size_t at, uint32_t& codePoint) {
    const auto lead = static_cast<uint8_t>(text[at]);
    std::size_t length = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) length = 2, smallest = 0x80, codePoint = lead & 0x1Fu;
    else if ((lead & 0xF0) == 0xE0) length = 3, smallest = 0x800, codePoint = lead & 0x0Fu;
    else if ((lead & 0xF8) == 0xF0) length = 4, smallest = 0x10000, codePoint = lead & 0x07u;
    else return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (b & 0x3Fu);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

std::vector<Key> referenceKeys(const std::string& text) {
    std::vector<Key> keys;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<uint8_t>(text[at]);
        uint32_t codePoint = 0;
        if (byte < 0x80) {
            keys.push_back(byte == 0      ? Key::named(NamedKey::NullCharacter)
                           : byte == 0x7F ? Key::named(NamedKey::Backspace)
                                          : Key::of(byte));
            ++at;
        } else if (const std::size_t length = validCharacter(text, at, codePoint)) {
            keys.push_back(ofCodePoint(codePoint));
            at += length;
        } else {
            keys.push_back(ofCodePoint(byte));  // Latin-1: the byte is the code point
            ++at;
        }
    }
    return keys;
}

std::vector<Key> decodedKeys(const std::string& text, const std::vector<std::size_t>& cuts) {
    KeyDecoder::State state;
    std::vector<Key> keys;
    std::size_t fed = 0;
    for (std::size_t cut : cuts) {
        if (cut <= fed || cut >= text.size()) continue;
        KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(text.data()) + fed, cut - fed);
        fed = cut;
        DecodedKeys::takeAll(state, keys);
    }
    KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(text.data()) + fed, text.size() - fed);
    KeyDecoder::expire(state);
    DecodedKeys::takeAll(state, keys);
    check(!KeyDecoder::hasPartial(state));
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte says how many cut bytes follow; each is the distance to the next cut,
    // taken in turn over the whole text.
    const std::size_t cutCount = std::min<std::size_t>(1 + data[0] % 16, size - 1);
    std::string text(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);
    for (char& c : text)
        if (c == '\x1b') c = 'e';  // escape sequences are another target's matter
    std::vector<std::size_t> cuts;
    if (cutCount > 0) {
        for (std::size_t at = 0, i = 0; at < text.size(); ++i) cuts.push_back(at += 1 + data[1 + i % cutCount] % 8);
    }

    const std::vector<Key> expected = referenceKeys(text);
    check(decodedKeys(text, {}) == expected);
    check(decodedKeys(text, cuts) == expected);
    return 0;
}
