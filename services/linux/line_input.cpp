/*
 * Splits the incoming bytes at '\n' and turns each finished line into keys queued in `State`,
 * which take() hands out oldest first. A line without its end stays in `partial` between calls to
 * feed(); finish() types what is left there and sets `ended`, after which an empty queue yields
 * EndOfInput.
 */
#include "line_input.h"

#include <string_view>

#include "cp437.h"

namespace LineInput {
namespace {

using Host::Key;
using Host::NamedKey;

Key keyOf(uint8_t byte) { return byte == 0 ? Key::named(NamedKey::NullCharacter) : Key::of(byte); }

void typeLine(State& s, std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (!s.utf8 || bytes[pos] < 0x80) {
            s.keys.push_back(keyOf(bytes[pos]));
            ++pos;
            continue;
        }
        // The decoder gets only the bytes left in this line, so a cut-off character cannot draw in
        // bytes of the next one.
        const Cp437::Utf8Step step = Cp437::decodeUtf8(bytes + pos, line.size() - pos);
        const int byte = step.codePoint < 0 ? -1 : Cp437::fromUnicode(static_cast<char32_t>(step.codePoint));
        s.keys.push_back(byte < 0 ? Key::named(NamedKey::OtherKey) : keyOf(static_cast<uint8_t>(byte)));
        pos += step.length;
    }
    s.keys.push_back(Key::of(13));
}

}  // namespace

// A read holds many lines: each is typed from where it stands, and only a line cut by the
// read's end waits in `partial` for the rest.
void feed(State& s, const uint8_t* bytes, std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(bytes), count);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        std::string_view line = rest.substr(0, end);
        if (!s.partial.empty()) {
            s.partial += line;
            line = s.partial;
        }
        // Dropped after the joining, so a '\r' that ended one read still pairs with the '\n' that
        // opens the next.
        if (line.ends_with('\r')) line.remove_suffix(1);
        typeLine(s, line);
        // `line` may be a view of `partial`, so this must follow typeLine().
        s.partial.clear();
    }
    s.partial += rest;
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
