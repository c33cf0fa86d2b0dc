#include "key_decoder.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "cp437.h"

namespace KeyDecoder {
namespace {

using Host::Key;
using Host::NamedKey;

constexpr uint8_t esc = 0x1B;
// A CSI or SS3 sequence longer than this is not a key; it is dropped as one unknown key.
constexpr std::size_t longestSequence = 32;

enum class Status : uint8_t { Complete, NeedMore };

struct Decoded {
    Status status = Status::NeedMore;
    Key key{};
    std::size_t length = 0;
};

constexpr Decoded complete(Key key, std::size_t length) { return {Status::Complete, key, length}; }
constexpr Decoded needMore() { return {}; }
constexpr Key other() { return Key::named(NamedKey::OtherKey); }
constexpr Key named(NamedKey n, uint8_t detail = 0) { return Key::named(n, detail); }

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

Modifiers modifiersOf(int parameter) {
    if (parameter < 2) return {};
    const int bits = parameter - 1;
    return {(bits & 1) != 0, (bits & (2 | 8)) != 0, (bits & 4) != 0};
}

// A navigation key: Shift is ignored as the PC's grey keys ignore it, Ctrl selects the Ctrl
// variant where the key table has one, Alt gives a key without a character.
Key navigation(NamedKey plain, NamedKey withCtrl, Modifiers m) {
    if (m.alt) return other();
    if (m.ctrl) return withCtrl == NamedKey::None ? other() : named(withCtrl);
    return named(plain);
}

Key functionKey(int number, Modifiers m) {
    if (m.shift || m.alt || m.ctrl) return other();
    return named(NamedKey::Function, static_cast<uint8_t>(number));
}

// Keys of the form CSI code ~ (and rxvt's CSI code ^ $ @).
Key tildeKey(int code, Modifiers m) {
    switch (code) {
    case 1:
    case 7: return navigation(NamedKey::Home, NamedKey::CtrlHome, m);
    case 4:
    case 8: return navigation(NamedKey::End, NamedKey::CtrlEnd, m);
    case 2: return navigation(NamedKey::Insert, NamedKey::None, m);
    case 3: return navigation(NamedKey::Delete, NamedKey::None, m);
    case 5: return navigation(NamedKey::PageUp, NamedKey::CtrlPageUp, m);
    case 6: return navigation(NamedKey::PageDown, NamedKey::CtrlPageDown, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return functionKey(code - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return functionKey(code - 11, m);
    case 23:
    case 24: return functionKey(code - 12, m);
    default: return other();
    }
}

// The keys whose final byte is the same after CSI and SS3.
std::optional<Key> cursorKey(uint8_t final, Modifiers m) {
    switch (final) {
    case 'A': return navigation(NamedKey::Up, NamedKey::None, m);
    case 'B': return navigation(NamedKey::Down, NamedKey::None, m);
    case 'C': return navigation(NamedKey::Right, NamedKey::CtrlRight, m);
    case 'D': return navigation(NamedKey::Left, NamedKey::CtrlLeft, m);
    case 'H': return navigation(NamedKey::Home, NamedKey::CtrlHome, m);
    case 'F': return navigation(NamedKey::End, NamedKey::CtrlEnd, m);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return functionKey(final - 'P' + 1, m);
    default: return std::nullopt;
    }
}

struct Parameters {
    std::array<int, 4> values{};  // 0 where a parameter is missing
    std::size_t count = 0;
    bool hasMarker = false;  // < = > ? before the parameters: a report, not a key
    bool hasIntermediate = false;
    uint8_t final = 0;
    std::size_t length = 0;  // of the whole sequence, final byte included
};

// Reads the parameters and the final byte of a CSI or SS3 sequence whose introducer takes
// `start` bytes. rxvt ends a shifted key with '$', which is otherwise an intermediate byte.
// Returns NeedMore, or Complete with `length` set (a malformed sequence stops before the byte
// that broke it, so that byte is decoded again as a key of its own).
Status readParameters(std::string_view in, std::size_t start, bool final, Parameters& p) {
    std::size_t pos = start;
    bool inParameter = false;
    int value = 0;
    const auto endParameter = [&] {
        if (p.count < p.values.size()) p.values[p.count] = value;
        ++p.count;
        value = 0;
        inParameter = false;
    };
    if (pos < in.size() && in[pos] >= '<' && in[pos] <= '?') {
        p.hasMarker = true;
        ++pos;
    }
    for (;; ++pos) {
        if (pos >= longestSequence) {
            p.length = pos;
            p.hasIntermediate = true;  // no key
            return Status::Complete;
        }
        if (pos >= in.size()) {
            if (!final) return Status::NeedMore;
            p.length = in.size();
            p.hasIntermediate = true;  // cut off: no key
            return Status::Complete;
        }
        const auto b = static_cast<uint8_t>(in[pos]);
        if (b >= '0' && b <= '9') {
            value = value * 10 + (b - '0');
            if (value > 9999) value = 9999;
            inParameter = true;
        } else if (b == ';' || b == ':') {
            endParameter();
        } else if (b == '$' && (inParameter || p.count > 0) && !p.hasIntermediate) {
            endParameter();
            p.final = b;
            p.length = pos + 1;
            return Status::Complete;
        } else if (b >= 0x20 && b <= 0x2F) {
            p.hasIntermediate = true;
        } else if (b >= 0x40 && b <= 0x7E) {
            if (inParameter) endParameter();
            p.final = b;
            p.length = pos + 1;
            return Status::Complete;
        } else {
            p.length = pos;
            p.hasIntermediate = true;  // broken by a control byte: no key
            return Status::Complete;
        }
    }
}

Key csiKey(const Parameters& p) {
    if (p.hasMarker || p.hasIntermediate) return other();
    const int first = p.count > 0 ? p.values[0] : 0;
    const int second = p.count > 1 ? p.values[1] : 0;
    switch (p.final) {
    case '~': return tildeKey(first, modifiersOf(second));
    case '^': return tildeKey(first, Modifiers{false, false, true});
    case '$': return tildeKey(first, Modifiers{true, false, false});
    case '@': return tildeKey(first, Modifiers{true, false, true});
    case 'Z': return named(NamedKey::ShiftTab);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's shifted arrows
        return *cursorKey(static_cast<uint8_t>(p.final - 'a' + 'A'), Modifiers{true, false, false});
    default: break;
    }
    // CSI 1;5D, and the older CSI 5D that carries the modifier alone.
    const int modifier = p.count > 1 ? second : first;
    if (auto key = cursorKey(p.final, modifiersOf(modifier))) return *key;
    return other();
}

Key ss3Key(const Parameters& p) {
    if (p.hasMarker || p.hasIntermediate) return other();
    const int modifier = p.count > 1 ? p.values[1] : (p.count > 0 ? p.values[0] : 0);
    const uint8_t f = p.final;
    if (f >= 'a' && f <= 'd')  // rxvt's Ctrl arrows
        return *cursorKey(static_cast<uint8_t>(f - 'a' + 'A'), Modifiers{false, false, true});
    if (auto key = cursorKey(f, modifiersOf(modifier))) return *key;
    // The numeric keypad in application mode.
    if (f >= 'p' && f <= 'y') return Key::of(static_cast<uint8_t>('0' + (f - 'p')));
    switch (f) {
    case 'M': return Key::of(13);
    case 'X': return Key::of('=');
    case 'j': return Key::of('*');
    case 'k': return Key::of('+');
    case 'l': return Key::of(',');
    case 'm': return Key::of('-');
    case 'n': return Key::of('.');
    case 'o': return Key::of('/');
    default: return other();
    }
}

Key characterKey(char32_t codePoint) {
    const int byte = Cp437::fromUnicode(codePoint);
    return byte < 0 ? other() : Key::of(static_cast<uint8_t>(byte));
}

// A UTF-8 character starting at `start`: its code page 437 byte, or OtherKey. A byte that
// starts no valid character (nor, before the settle time, one whose rest may still come) is
// a Latin-1 letter on its own; the byte after it is decoded afresh.
Decoded utf8Character(std::string_view in, std::size_t start, bool final) {
    const auto step = Cp437::decodeUtf8(reinterpret_cast<const uint8_t*>(in.data()) + start, in.size() - start);
    if (step.incomplete && !final) return needMore();
    if (step.codePoint < 0) return complete(characterKey(static_cast<uint8_t>(in[start])), 1);
    return complete(characterKey(static_cast<char32_t>(step.codePoint)), step.length);
}

Decoded escapeSequence(std::string_view in, bool final) {
    if (in.size() < 2) return final ? complete(Key::of(esc), 1) : needMore();
    const auto second = static_cast<uint8_t>(in[1]);
    if (second == '[') {
        if (in.size() < 3) return final ? complete(other(), 2) : needMore();
        if (in[2] == '[') {  // the Linux console's F1 to F5: CSI [ A to E
            if (in.size() < 4) return final ? complete(other(), 3) : needMore();
            const auto f = static_cast<uint8_t>(in[3]);
            if (f >= 'A' && f <= 'E') return complete(named(NamedKey::Function, static_cast<uint8_t>(f - 'A' + 1)), 4);
            return f >= 0x20 && f < 0x7F ? complete(other(), 4) : complete(other(), 3);
        }
        Parameters p;
        if (readParameters(in, 2, final, p) == Status::NeedMore) return needMore();
        return complete(csiKey(p), p.length);
    }
    if (second == 'O') {
        if (in.size() < 3) return final ? complete(named(NamedKey::Alt, 'O'), 2) : needMore();
        const auto third = static_cast<uint8_t>(in[2]);
        const bool continues = (third >= '0' && third <= '9') || third == ';' || (third >= 0x40 && third <= 0x7E);
        if (!continues) return complete(named(NamedKey::Alt, 'O'), 2);
        Parameters p;
        if (readParameters(in, 2, final, p) == Status::NeedMore) return needMore();
        return complete(ss3Key(p), p.length);
    }
    const bool letterOrDigit =
        (second >= 'A' && second <= 'Z') || (second >= 'a' && second <= 'z') || (second >= '0' && second <= '9');
    if (letterOrDigit) return complete(named(NamedKey::Alt, second), 2);
    if (second == 0x7F) return complete(other(), 2);      // Alt-Backspace
    if (second < 0x20) return complete(Key::of(esc), 1);  // Esc, then a key of its own
    if (second < 0x80) return complete(other(), 2);       // Alt with another character
    const Decoded character = utf8Character(in, 1, final);
    if (character.status == Status::NeedMore) return needMore();
    return complete(other(), character.length + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Decoded decodeOne(const State& state, std::string_view in, bool final) {
    const auto first = static_cast<uint8_t>(in[0]);
    if (first == esc && !state.extras.empty()) {
        bool longerMayCome = false;
        for (const ExtraSequence& extra : state.extras) {
            if (startsWith(in, extra.bytes)) return complete(extra.key, extra.bytes.size());
            if (startsWith(extra.bytes, in)) longerMayCome = true;
        }
        if (longerMayCome && !final) return needMore();
    }
    if (first == esc) return escapeSequence(in, final);
    if (first == 0x7F) return complete(named(NamedKey::Backspace), 1);
    if (first == 0) return complete(named(NamedKey::NullCharacter), 1);
    if (first < 0x80) return complete(Key::of(first), 1);
    return utf8Character(in, 0, final);
}

// The decoded bytes leave `pending` once at the end, not key by key.
void decode(State& state, bool final) {
    std::size_t used = 0;
    while (used < state.pending.size()) {
        const Decoded d = decodeOne(state, std::string_view(state.pending).substr(used), final);
        if (d.status == Status::NeedMore) break;
        state.keys.push_back(d.key);
        used += d.length;
    }
    state.pending.erase(0, used);
}

}  // namespace

int settleMilliseconds(const char* escdelay) {
    if (escdelay == nullptr) return defaultSettleMilliseconds;
    const char* end = escdelay + std::strlen(escdelay);
    int value = -1;
    const auto [stop, error] = std::from_chars(escdelay, end, value);
    if (error != std::errc() || stop != end || escdelay == end || value < 0 || value > 10000)
        return defaultSettleMilliseconds;
    return value;
}

void feed(State& state, const uint8_t* bytes, std::size_t count) {
    state.pending.append(reinterpret_cast<const char*>(bytes), count);
    decode(state, false);
}

void expire(State& state) { decode(state, true); }

bool hasPartial(const State& state) { return !state.pending.empty(); }

std::optional<Host::Key> take(State& state) {
    if (state.keys.empty()) return std::nullopt;
    const Key key = state.keys.front();
    state.keys.pop_front();
    return key;
}

void clear(State& state) {
    state.pending.clear();
    state.keys.clear();
}

}  // namespace KeyDecoder
