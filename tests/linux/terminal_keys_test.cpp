// The keys as each terminal people use sends them (with the program's keypad in its normal
// mode, as the program leaves it), decoded with that terminal's own description loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_decoder.h"
#include "terminfo_keys.h"

namespace {

using Host::Key;
using Host::NamedKey;

// The detail is the number of a function key or the letter that goes with Alt; the other named
// keys leave it at 0.
Key named(NamedKey n, uint8_t detail = 0) { return Key::named(n, detail); }

struct Sent {
    // Characters are expected as their code page 437 byte, not as Unicode: the UTF-8 bytes C3 A9
    // have to come out as key 130.
    Key key;
    // Ends at the first zero byte, so a key that sends a zero cannot be written in these tables.
    const char* bytes;
};

struct Terminal {
    const char* term;
    std::vector<Sent> keys;
};

// What is common to all of them: Enter, Backspace as DEL, Tab, Ctrl letters, Alt as Esc
// prefix (xterm's meta-sends-escape mode is switched on while the program runs), UTF-8.
const std::vector<Sent> common = {
    {Key::of(13), "\r"},
    {named(NamedKey::Backspace), "\x7f"},
    {Key::of(9), "\t"},
    {Key::of(3), "\x03"},
    {Key::of(21), "\x15"},
    {named(NamedKey::Alt, 'x'), "\x1bx"},
    {Key::of(130), "\xc3\xa9"},
    {Key::of(0x81), "\xc3\xbc"},
    {Key::of(0x9c), "\xc2\xa3"},
    {Key::of(205), "\xe2\x95\x90"},
    {named(NamedKey::Up), "\x1b[A"},
    {named(NamedKey::Down), "\x1b[B"},
    {named(NamedKey::Right), "\x1b[C"},
    {named(NamedKey::Left), "\x1b[D"},
    {named(NamedKey::Insert), "\x1b[2~"},
    {named(NamedKey::Delete), "\x1b[3~"},
    {named(NamedKey::PageUp), "\x1b[5~"},
    {named(NamedKey::PageDown), "\x1b[6~"},
    {named(NamedKey::Function, 6), "\x1b[17~"},
    {named(NamedKey::Function, 10), "\x1b[21~"},
    {named(NamedKey::Function, 11), "\x1b[23~"},
    {named(NamedKey::Function, 12), "\x1b[24~"},
};

// Each list adds to the common keys what depends on the terminal: Home is ESC [H on xterm, ESC [7~
// on rxvt-unicode and ESC [1~ on the other three. A key may be listed again with other bytes, as
// Left is for xterm, and both forms then have to decode to it.
const std::vector<Terminal> terminals = {
    {"xterm-256color",
     {{named(NamedKey::Home), "\x1b[H"},
      {named(NamedKey::End), "\x1b[F"},
      {named(NamedKey::Function, 1), "\x1bOP"},
      {named(NamedKey::Function, 4), "\x1bOS"},
      {named(NamedKey::Function, 5), "\x1b[15~"},
      {named(NamedKey::ShiftTab), "\x1b[Z"},
      {named(NamedKey::CtrlLeft), "\x1b[1;5D"},
      {named(NamedKey::CtrlRight), "\x1b[1;5C"},
      {named(NamedKey::CtrlHome), "\x1b[1;5H"},
      {named(NamedKey::CtrlEnd), "\x1b[1;5F"},
      {named(NamedKey::CtrlPageUp), "\x1b[5;5~"},
      {named(NamedKey::Left), "\x1bOD"}}},  // the same keys in the application cursor mode
    {"rxvt-unicode",
     {{named(NamedKey::Home), "\x1b[7~"},
      {named(NamedKey::End), "\x1b[8~"},
      {named(NamedKey::Function, 1), "\x1b[11~"},
      {named(NamedKey::Function, 4), "\x1b[14~"},
      {named(NamedKey::Function, 5), "\x1b[15~"},
      {named(NamedKey::ShiftTab), "\x1b[Z"},
      {named(NamedKey::CtrlLeft), "\x1bOd"},
      {named(NamedKey::CtrlRight), "\x1bOc"},
      {named(NamedKey::CtrlHome), "\x1b[7^"},
      {named(NamedKey::CtrlEnd), "\x1b[8^"},
      {named(NamedKey::CtrlPageUp), "\x1b[5^"},
      {named(NamedKey::CtrlPageDown), "\x1b[6^"},
      {named(NamedKey::Up), "\x1b[a"}}},  // Shift-Up: Shift is ignored on the grey keys
    {"screen",
     {{named(NamedKey::Home), "\x1b[1~"},
      {named(NamedKey::End), "\x1b[4~"},
      {named(NamedKey::Function, 1), "\x1bOP"},
      {named(NamedKey::Function, 4), "\x1bOS"},
      {named(NamedKey::Function, 5), "\x1b[15~"},
      {named(NamedKey::ShiftTab), "\x1b[Z"},
      {named(NamedKey::CtrlLeft), "\x1b[1;5D"}}},
    {"tmux-256color",
     {{named(NamedKey::Home), "\x1b[1~"},
      {named(NamedKey::End), "\x1b[4~"},
      {named(NamedKey::Function, 1), "\x1bOP"},
      {named(NamedKey::Function, 4), "\x1bOS"},
      {named(NamedKey::Function, 5), "\x1b[15~"},
      {named(NamedKey::ShiftTab), "\x1b[Z"},
      {named(NamedKey::CtrlLeft), "\x1b[1;5D"},
      {named(NamedKey::CtrlRight), "\x1b[1;5C"},
      {named(NamedKey::CtrlHome), "\x1b[1;5H"},
      {named(NamedKey::CtrlEnd), "\x1b[1;5F"}}},
    {"linux",
     {{named(NamedKey::Home), "\x1b[1~"},
      {named(NamedKey::End), "\x1b[4~"},
      {named(NamedKey::Function, 1), "\x1b[[A"},
      {named(NamedKey::Function, 4), "\x1b[[D"},
      {named(NamedKey::Function, 5), "\x1b[[E"}}},
};

// Puts the name's number and the character's number into one string, so two keys are compared on
// exactly these two fields and a failure prints both as text.
std::string describe(Key k) { return std::to_string(static_cast<int>(k.name)) + "," + std::to_string(k.character); }

TEST(TerminalKeys, EachTerminalsKeysAreTheKeysOfTheTable) {
    for (const Terminal& t : terminals) {
        const auto extras = TerminfoKeys::load(t.term);
        // Only an expectation: the keys are still decoded without the extras, and this message
        // then stands before the failures that follow from it.
        EXPECT_FALSE(extras.empty()) << t.term << ": no terminal description found";
        // The stream and the expected keys both come from this one list, so their order agrees.
        // For xterm-256color it holds 22 common keys and 12 of its own.
        std::vector<Sent> all = common;
        all.insert(all.end(), t.keys.begin(), t.keys.end());
        // All at once, and one byte per read: the same keys.
        for (bool byteByByte : {false, true}) {
            // A new state for each round, so no key or half-read sequence from the first round
            // reaches the second.
            KeyDecoder::State state;
            state.extras = extras;
            std::string stream;
            // Nothing separates the keys, so the decoder has to find the end of each sequence by
            // itself.
            for (const Sent& s : all) stream += s.bytes;
            // One step is either the whole stream or a single byte. The min below never cuts with
            // these two; it would keep another step from reading past the end.
            const std::size_t step = byteByByte ? 1 : stream.size();
            for (std::size_t at = 0; at < stream.size(); at += step)
                KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(stream.data()) + at,
                                 std::min(step, stream.size() - at));
            // Runs once, after the last byte and not between the pieces: in the second round the
            // bytes of an unfinished sequence have to be kept in the state from one feed to the
            // next.
            KeyDecoder::expire(state);
            for (const Sent& s : all) {
                const auto got = KeyDecoder::take(state);
                // Keys come out in the order they were sent. A missing one ends the test, because
                // nothing after it could be matched.
                ASSERT_TRUE(got.has_value()) << t.term << " " << s.bytes + 1;
                // A raw ESC would act on the terminal that shows the failure, so it is spelled
                // out: the bytes of Up are printed as "ESC [A".
                EXPECT_EQ(describe(*got), describe(s.key)) << t.term << " sends " << (s.bytes[0] == 27 ? "ESC " : "")
                                                           << (s.bytes[0] == 27 ? s.bytes + 1 : s.bytes);
            }
            // A sequence taken for two keys, or bytes left over as characters, would leave
            // something to take here.
            EXPECT_FALSE(KeyDecoder::take(state).has_value()) << t.term;
        }
    }
}

}  // namespace
