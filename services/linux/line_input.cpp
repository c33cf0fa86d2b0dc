#include "line_input.h"

#include "cp437.h"

namespace LineInput {
namespace {

using Host::Key;
using Host::NamedKey;

Key keyOf(uint8_t byte) {
    return byte == 0 ? Key::named(NamedKey::NullCharacter) : Key::of(byte);
}

void typeLine(State& s, const std::string& line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (!s.utf8 || bytes[pos] < 0x80) {
            s.keys.push_back(keyOf(bytes[pos]));
            ++pos;
            continue;
        }
        const Cp437::Utf8Step step = Cp437::decodeUtf8(bytes + pos, line.size() - pos);
        const int byte = step.codePoint < 0 ? -1 : Cp437::fromUnicode(static_cast<char32_t>(step.codePoint));
        s.keys.push_back(byte < 0 ? Key::named(NamedKey::OtherKey) : keyOf(static_cast<uint8_t>(byte)));
        pos += step.length;
    }
    s.keys.push_back(Key::of(13));
}

}  // namespace

void feed(State& s, const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != '\n') {
            s.partial.push_back(static_cast<char>(bytes[i]));
            continue;
        }
        if (!s.partial.empty() && s.partial.back() == '\r') s.partial.pop_back();
        typeLine(s, s.partial);
        s.partial.clear();
    }
}

void finish(State& s) {
    if (s.ended) return;
    if (!s.partial.empty()) {
        if (s.partial.back() == '\r') s.partial.pop_back();
        typeLine(s, s.partial);
        s.partial.clear();
    }
    s.ended = true;
}

bool take(State& s, Host::Key& key) {
    if (!s.keys.empty()) {
        key = s.keys.front();
        s.keys.pop_front();
        return true;
    }
    if (!s.ended) return false;
    key = Key::named(NamedKey::EndOfInput);
    return true;
}

bool keyWaiting(const State& s) { return !s.keys.empty() || s.ended; }

void discardTyped(State& s) { s.keys.clear(); }

}  // namespace LineInput
