// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS key_decoder_fuzz.
//
// Two checks, chosen by the first byte of the input:
// - even: the rest is a raw byte stream, fed in pieces whose sizes come from the input, with
//   timeouts at arbitrary points. Nothing may crash, the undecoded rest stays short, and
//   after a timeout nothing is left pending.
// - odd: the rest picks whole key sequences from a table (and where the bytes are cut, and
//   where a timeout passes between keys). The decoder must give exactly the keys of the
//   table, in order, however the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoded_keys.h"
#include "key_decoder.h"

namespace {

using Host::Key;
using Host::NamedKey;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Sequence {
    const char* bytes;
    std::size_t length;
    Key key;
    bool endsOnTimeout;  // the key is only known once nothing follows it in time
};

constexpr Key named(NamedKey n, uint8_t detail = 0) { return Key::named(n, detail); }

#define SEQ(text, key) \
    Sequence { text, sizeof(text) - 1, key, false }
const Sequence table[] = {
    SEQ("a", Key::of('a')),
    SEQ("Z", Key::of('Z')),
    SEQ("[", Key::of('[')),
    SEQ("O", Key::of('O')),
    SEQ("~", Key::of('~')),
    SEQ("1", Key::of('1')),
    SEQ(";", Key::of(';')),
    SEQ("\r", Key::of(13)),
    SEQ("\t", Key::of(9)),
    SEQ("\b", Key::of(8)),
    SEQ("\x03", Key::of(3)),
    SEQ("\x7f", named(NamedKey::Backspace)),
    Sequence{"\0", 1, named(NamedKey::NullCharacter), false},
    SEQ("\x1b[A", named(NamedKey::Up)),
    SEQ("\x1b[B", named(NamedKey::Down)),
    SEQ("\x1b[C", named(NamedKey::Right)),
    SEQ("\x1b[D", named(NamedKey::Left)),
    SEQ("\x1bOA", named(NamedKey::Up)),
    SEQ("\x1bOD", named(NamedKey::Left)),
    SEQ("\x1b[H", named(NamedKey::Home)),
    SEQ("\x1bOF", named(NamedKey::End)),
    SEQ("\x1b[1~", named(NamedKey::Home)),
    SEQ("\x1b[4~", named(NamedKey::End)),
    SEQ("\x1b[2~", named(NamedKey::Insert)),
    SEQ("\x1b[3~", named(NamedKey::Delete)),
    SEQ("\x1b[5~", named(NamedKey::PageUp)),
    SEQ("\x1b[6~", named(NamedKey::PageDown)),
    SEQ("\x1b[1;5D", named(NamedKey::CtrlLeft)),
    SEQ("\x1b[1;5C", named(NamedKey::CtrlRight)),
    SEQ("\x1bOd", named(NamedKey::CtrlLeft)),
    SEQ("\x1b[1;5H", named(NamedKey::CtrlHome)),
    SEQ("\x1b[1;5F", named(NamedKey::CtrlEnd)),
    SEQ("\x1b[5;5~", named(NamedKey::CtrlPageUp)),
    SEQ("\x1b[6;5~", named(NamedKey::CtrlPageDown)),
    SEQ("\x1b[6^", named(NamedKey::CtrlPageDown)),
    SEQ("\x1b[5$", named(NamedKey::PageUp)),
    SEQ("\x1b[Z", named(NamedKey::ShiftTab)),
    SEQ("\x1bOP", named(NamedKey::Function, 1)),
    SEQ("\x1bOS", named(NamedKey::Function, 4)),
    SEQ("\x1b[15~", named(NamedKey::Function, 5)),
    SEQ("\x1b[21~", named(NamedKey::Function, 10)),
    SEQ("\x1b[24~", named(NamedKey::Function, 12)),
    SEQ("\x1b[[B", named(NamedKey::Function, 2)),
    SEQ("\x1b[1;2P", named(NamedKey::OtherKey)),
    SEQ("\x1b[99~", named(NamedKey::OtherKey)),
    SEQ("\x1b[?1;2c", named(NamedKey::OtherKey)),
    SEQ("\x1bOp", Key::of('0')),
    SEQ("\x1b"
        "a",
        named(NamedKey::Alt, 'a')),
    SEQ("\x1b"
        "7",
        named(NamedKey::Alt, '7')),
    SEQ("\x1b.", named(NamedKey::OtherKey)),
    SEQ("\x1b\x7f", named(NamedKey::OtherKey)),
    SEQ("\xc3\xa9", Key::of(130)),
    SEQ("\xe2\x96\x91", Key::of(176)),
    SEQ("\xc2\xa0", Key::of(255)),
    SEQ("\xe2\x82\xac", named(NamedKey::OtherKey)),
    SEQ("\xf0\x9f\x98\x80", named(NamedKey::OtherKey)),
    SEQ("\x80", named(NamedKey::OtherKey)),
    Sequence{"\x1b", 1, Key::of(27), true},
    Sequence{"\x1bO", 2, named(NamedKey::Alt, 'O'), true},
};
#undef SEQ
constexpr std::size_t tableSize = sizeof table / sizeof table[0];

void rawStream(const uint8_t* data, std::size_t size) {
    KeyDecoder::State state;
    std::vector<Key> keys;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t piece = 1 + data[at] % 7;
        const bool timeout = (data[at] & 0x80) != 0;
        const std::size_t n = std::min(piece, size - at);
        KeyDecoder::feed(state, data + at, n);
        at += n;
        check(state.pending.size() < 40);
        if (timeout) {
            KeyDecoder::expire(state);
            check(!KeyDecoder::hasPartial(state));
        }
        DecodedKeys::takeAll(state, keys);
    }
    KeyDecoder::expire(state);
    check(!KeyDecoder::hasPartial(state));
    DecodedKeys::takeAll(state, keys);
    check(keys.size() <= size);
}

void wholeSequences(const uint8_t* data, std::size_t size) {
    // Each input byte picks a table entry; its top bit says whether a timeout passes after
    // the key. A second byte per key gives where the bytes are cut.
    std::string stream;
    std::vector<std::size_t> cuts;      // positions in stream after which a feed ends
    std::vector<std::size_t> timeouts;  // positions in stream after which a timeout passes
    std::vector<Key> expected;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const Sequence& s = table[data[i] % tableSize];
        const std::size_t start = stream.size();
        stream.append(s.bytes, s.length);
        expected.push_back(s.key);
        const std::size_t cutAt = start + data[i + 1] % (s.length + 1);
        if (cutAt > 0) cuts.push_back(cutAt);
        if (s.endsOnTimeout || (data[i] & 0x80) != 0) timeouts.push_back(stream.size());
    }
    KeyDecoder::State state;
    std::vector<Key> keys;
    std::size_t fed = 0, nextCut = 0, nextTimeout = 0;
    while (fed < stream.size()) {
        std::size_t end = stream.size();
        while (nextCut < cuts.size() && cuts[nextCut] <= fed) ++nextCut;
        while (nextTimeout < timeouts.size() && timeouts[nextTimeout] <= fed) ++nextTimeout;
        if (nextCut < cuts.size()) end = std::min(end, cuts[nextCut]);
        if (nextTimeout < timeouts.size()) end = std::min(end, timeouts[nextTimeout]);
        KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(stream.data()) + fed, end - fed);
        fed = end;
        if (nextTimeout < timeouts.size() && timeouts[nextTimeout] == fed) KeyDecoder::expire(state);
        DecodedKeys::takeAll(state, keys);
    }
    KeyDecoder::expire(state);
    DecodedKeys::takeAll(state, keys);
    check(!KeyDecoder::hasPartial(state));
    check(keys == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {  // still reaches the decoder, which the fuzzer then sees
        rawStream(data, 0);
        return 0;
    }
    if ((data[0] & 1) == 0) rawStream(data + 1, size - 1);
    else wholeSequences(data + 1, size - 1);
    return 0;
}
