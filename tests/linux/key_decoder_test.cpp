// The key decoder over byte strings: every sequence of the key table, the Esc timeout, Alt,
// UTF-8, and the same keys whatever the bytes are cut into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_decoder.h"

namespace {

using Host::Key;
using Host::NamedKey;

// Checks how a stream of terminal bytes becomes keys. The table pairs byte strings with the keys
// expected; decode() runs each string through a fresh KeyDecoder::State with feed, take until
// empty, expire and take again, and describe() turns both key lists into text to compare. The
// first two tests run the whole table, in one piece and in pieces of one to three bytes. The
// others drive the state by hand, for what depends on the moment a key comes out, for the settle
// time and for extra sequences.
Key named(NamedKey n, uint8_t detail = 0) { return Key::named(n, detail); }
// Function keys share one name, so the number in the detail is what tells F5 from F6.
Key fn(int number) { return named(NamedKey::Function, static_cast<uint8_t>(number)); }
// The detail keeps the letter as typed, so Alt-a and Alt-Z expect 'a' and 'Z' with their case.
Key alt(char c) { return named(NamedKey::Alt, static_cast<uint8_t>(c)); }
// The key expected for input that is recognised as a unit but has no meaning of its own, such as
// an unknown CSI or a character outside the code page.
const Key otherKey = named(NamedKey::OtherKey);

// Writes each key as "(name,character)" in numbers, so a failed comparison prints something
// readable. Only these two members count: a difference in another part of a key would not show
// here.
std::string describe(const std::vector<Key>& keys) {
    std::string text;
    for (Key k : keys) {
        text += '(';
        text += std::to_string(static_cast<int>(k.name));
        text += ',';
        text += std::to_string(k.character);
        text += ')';
    }
    return text;
}

// Feeds the bytes in pieces of `piece` bytes (0: all at once); the timeout passes at the end.
std::vector<Key> decode(const std::string& bytes, std::size_t piece = 0,
                        const std::vector<KeyDecoder::ExtraSequence>& extras = {}) {
    // A new state for each call, so no partial sequence or untaken key of one string reaches the
    // next. The extras go in before the first byte is fed.
    KeyDecoder::State state;
    state.extras = extras;
    std::vector<Key> keys;
    // The decoder takes unsigned bytes; as a plain char, \xe9 can be negative.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // An empty string makes the step 0, which is harmless because the loop below then never runs.
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // The last piece may be shorter: 5 bytes in pieces of 2 go in as 2, 2 and 1.
        KeyDecoder::feed(state, data + at, std::min(step, bytes.size() - at));
        while (auto key = KeyDecoder::take(state)) keys.push_back(*key);
    }
    // Stands for the timeout and has to follow the last feed. A lone Esc comes out only in the
    // take loop after it.
    KeyDecoder::expire(state);
    while (auto key = KeyDecoder::take(state)) keys.push_back(*key);
    // Once the timeout has passed nothing may be held back; this is checked for every string that
    // goes through here.
    EXPECT_FALSE(KeyDecoder::hasPartial(state));
    return keys;
}

// The bytes are a std::string and not a char pointer because the Ctrl-2 row holds a null byte,
// which would end a C string. The description is printed when the row fails.
struct Case {
    const char* what;
    std::string bytes;
    std::vector<Key> keys;
};

// Each row is decoded with its own state, so rows can be added or moved freely. Some literals are
// split because a hex escape takes every hex digit that follows: "\x1b" directly before "a" would
// be read as one escape.
const std::vector<Case> cases = {
    // Plain bytes.
    {"printable", "aZ9 ~", {Key::of('a'), Key::of('Z'), Key::of('9'), Key::of(' '), Key::of('~')}},
    {"Enter", "\r", {Key::of(13)}},
    {"DEL is the Backspace key", "\x7f", {named(NamedKey::Backspace)}},
    {"Ctrl-H stays character 8", "\b", {Key::of(8)}},
    {"Ctrl-C, Ctrl-S, Ctrl-Q, Ctrl-V, Ctrl-\\ as bytes",
     "\x03\x13\x11\x16\x1c",
     {Key::of(3), Key::of(19), Key::of(17), Key::of(22), Key::of(28)}},
    {"Tab", "\t", {Key::of(9)}},
    {"Ctrl-2 is the null character", std::string("\0", 1), {named(NamedKey::NullCharacter)}},
    // Cursor keys, normal and application mode.
    {"arrows",
     "\x1b[A\x1b[B\x1b[C\x1b[D",
     {named(NamedKey::Up), named(NamedKey::Down), named(NamedKey::Right), named(NamedKey::Left)}},
    {"SS3 arrows",
     "\x1bOA\x1bOB\x1bOC\x1bOD",
     {named(NamedKey::Up), named(NamedKey::Down), named(NamedKey::Right), named(NamedKey::Left)}},
    {"Home and End in their forms",
     "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {named(NamedKey::Home), named(NamedKey::End), named(NamedKey::Home), named(NamedKey::End), named(NamedKey::Home),
      named(NamedKey::End), named(NamedKey::Home), named(NamedKey::End)}},
    {"Insert, Delete, PgUp, PgDn",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {named(NamedKey::Insert), named(NamedKey::Delete), named(NamedKey::PageUp), named(NamedKey::PageDown)}},
    {"Ctrl arrows", "\x1b[1;5D\x1b[1;5C", {named(NamedKey::CtrlLeft), named(NamedKey::CtrlRight)}},
    {"Ctrl arrows, older and rxvt forms",
     "\x1b[5D\x1b[5C\x1bOd\x1bOc",
     {named(NamedKey::CtrlLeft), named(NamedKey::CtrlRight), named(NamedKey::CtrlLeft), named(NamedKey::CtrlRight)}},
    {"Ctrl-Home and Ctrl-End",
     "\x1b[1;5H\x1b[1;5F\x1b[1;5~\x1b[4;5~\x1b[7^\x1b[8^",
     {named(NamedKey::CtrlHome), named(NamedKey::CtrlEnd), named(NamedKey::CtrlHome), named(NamedKey::CtrlEnd),
      named(NamedKey::CtrlHome), named(NamedKey::CtrlEnd)}},
    {"Ctrl-PgUp and Ctrl-PgDn",
     "\x1b[5;5~\x1b[6;5~\x1b[5^\x1b[6^",
     {named(NamedKey::CtrlPageUp), named(NamedKey::CtrlPageDown), named(NamedKey::CtrlPageUp),
      named(NamedKey::CtrlPageDown)}},
    {"Shift is ignored on the grey keys",
     "\x1b[1;2D\x1b[3;2~\x1b[a\x1b[5$",
     {named(NamedKey::Left), named(NamedKey::Delete), named(NamedKey::Up), named(NamedKey::PageUp)}},
    {"Alt or Ctrl without a table entry",
     "\x1b[1;3D\x1b[1;5A\x1b[2;5~\x1b[3;3~",
     {otherKey, otherKey, otherKey, otherKey}},
    {"Shift-Tab", "\x1b[Z", {named(NamedKey::ShiftTab)}},
    // Function keys.
    {"F1 to F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {fn(1), fn(2), fn(3), fn(4)}},
    {"F1 to F4 as CSI", "\x1b[P\x1b[1Q\x1b[R\x1b[1;1S", {fn(1), fn(2), fn(3), fn(4)}},
    {"F5 to F12",
     "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {fn(5), fn(6), fn(7), fn(8), fn(9), fn(10), fn(11), fn(12)}},
    {"F1 to F5 of rxvt and old xterm", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {fn(1), fn(2), fn(3), fn(4), fn(5)}},
    {"F1 to F5 of the Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {fn(1), fn(2), fn(3), fn(4), fn(5)}},
    {"modified function keys", "\x1b[1;2P\x1b[15;5~\x1b[25~", {otherKey, otherKey, otherKey}},
    {"keypad in application mode",
     "\x1bOp\x1bOy\x1bOM\x1bOk\x1bOn",
     {Key::of('0'), Key::of('9'), Key::of(13), Key::of('+'), Key::of('.')}},
    // Unknown sequences are one key without a character each, and lose nothing after them.
    {"unknown CSI",
     "\x1b[99~x\x1b[?1;2cy\x1b[200~z",
     {otherKey, Key::of('x'), otherKey, Key::of('y'), otherKey, Key::of('z')}},
    {"CSI broken by a control byte", "\x1b[1;\rq", {otherKey, Key::of(13), Key::of('q')}},
    {"an endless CSI is cut off", std::string("\x1b[").append(40, '1').append("~"),
     [] {
         // The string is Esc, '[', 40 digits and '~'. The cut comes after 32 bytes, Esc, '[' and
         // 30 digits, which together give this one key.
         std::vector<Key> keys{named(NamedKey::OtherKey)};
         // The 10 digits left over from the 40 are then ordinary characters, and so is the '~'
         // after them.
         for (int i = 0; i < 10; ++i) keys.push_back(Key::of('1'));
         keys.push_back(Key::of('~'));
         return keys;
     }()},
    // Esc and Alt.
    {"Esc alone after the timeout", "\x1b", {Key::of(27)}},
    {"Esc Esc", "\x1b\x1b", {Key::of(27), Key::of(27)}},
    {"Esc then a control key", "\x1b\r", {Key::of(27), Key::of(13)}},
    {"Alt with letters and digits",
     "\x1b"
     "a\x1bZ\x1b"
     "7",
     {alt('a'), alt('Z'), alt('7')}},
    {"Alt-O alone after the timeout", "\x1bO", {alt('O')}},
    {"Alt with punctuation or Backspace", "\x1b.\x1b\x7f", {otherKey, otherKey}},
    {"a cut-off CSI after the timeout", "\x1b[1;5", {otherKey}},
    // UTF-8.
    {"e-acute types 130", "\xc3\xa9", {Key::of(130)}},
    {"code page 437 letters and box pieces",
     "\xc3\x87\xe2\x95\x90\xc2\xa0",
     {Key::of(128), Key::of(205), Key::of(255)}},
    {"a character outside the code page", "\xe2\x82\xac", {otherKey}},
    {"a control glyph is not its control byte", "\xe2\x99\xaa", {otherKey}},
    // Bytes that are no UTF-8 are Latin-1 letters, each on its own.
    {"a stray continuation byte",
     "\x80"
     "a",
     {otherKey, Key::of('a')}},
    {"a lead byte without its continuation",
     "\xc3"
     "a",
     {otherKey, Key::of('a')}},
    {"an overlong form", "\xc0\xaf", {otherKey, otherKey}},
    {"a cut-off character after the timeout", "\xe2\x82", {Key::of(0x83), otherKey}},
    {"Latin-1 e-acute, pound, u-umlaut, y-umlaut",
     "\xe9t\xa3\xfc\xff",
     {Key::of(130), Key::of('t'), Key::of(0x9c), Key::of(0x81), Key::of(0x98)}},
    {"Latin-1 e-acute alone after the timeout", "\xe9", {Key::of(130)}},
    {"Latin-1 letters outside the code page beep once each", "\xa4\x85\xc3", {otherKey, otherKey, otherKey}},
    {"Alt with a UTF-8 character", "\x1b\xc3\xa9q", {otherKey, Key::of('q')}},
};

// Here the decoder sees the whole string in one feed, so Esc is followed at once by whatever comes
// next.
TEST(KeyDecoder, DecodesEachSequenceOfTheTable) {
    for (const Case& c : cases) EXPECT_EQ(describe(decode(c.bytes)), describe(c.keys)) << c.what;
}

// Small pieces put the cuts inside escape sequences and UTF-8 characters. The timeout passes only
// after the last piece, so the result must equal that of the uncut string.
TEST(KeyDecoder, GivesTheSameKeysWhenTheBytesArriveOneByOne) {
    for (const Case& c : cases) {
        for (std::size_t piece : {1u, 2u, 3u})
            EXPECT_EQ(describe(decode(c.bytes, piece)), describe(c.keys)) << c.what << " in pieces of " << piece;
    }
}

TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilTheTimeout) {
    KeyDecoder::State state;
    // Every entry is the beginning of something longer. None contains a null byte, so building the
    // string from a C literal keeps all its bytes.
    for (const std::string partial : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x82", "\x1b[["}) {
        // The previous entry is still waiting in the state; without this, its bytes would be
        // joined to the next ones.
        KeyDecoder::clear(state);
        KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(partial.data()), partial.size());
        EXPECT_FALSE(KeyDecoder::take(state).has_value()) << partial.size();
        // With the empty take above, this shows that the bytes are kept and not dropped.
        EXPECT_TRUE(KeyDecoder::hasPartial(state));
    }
    // The rest arrives before the timeout: one key, not Esc and letters.
    KeyDecoder::clear(state);
    // No expire between the two feeds, so the Esc is still open when "[3~" arrives and the four
    // bytes make one Delete.
    KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>("\x1b"), 1);
    KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>("[3~"), 3);
    EXPECT_EQ(KeyDecoder::take(state), named(NamedKey::Delete));
    EXPECT_FALSE(KeyDecoder::take(state).has_value());
}

TEST(KeyDecoder, AUtf8CharacterSplitAtAnyByteIsOneKey) {
    // 14 bytes for 7 keys, with characters of one, two, three and four bytes. The literal is
    // broken before 'b' because b is a hex digit.
    const std::string text =
        "a\xc3\xa9"
        "b\xe2\x95\x94\xc2\xa3\xf0\x9f\x98\x80z";
    // The four-byte character is outside the code page and must give one key, not four.
    const std::vector<Key> whole = {Key::of('a'),  Key::of(130), Key::of('b'), Key::of(201),
                                    Key::of(0x9c), otherKey,     Key::of('z')};
    // If the uncut text is already wrong the cuts prove nothing, so the test stops here.
    ASSERT_EQ(describe(decode(text)), describe(whole));
    // Cuts run from 1 to 13, so both pieces have at least one byte.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        KeyDecoder::State state;
        std::vector<Key> keys;
        // The keys are taken before the second piece is fed, so a key given too early for half a
        // character shows up in the list.
        KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(text.data()), cut);
        while (auto key = KeyDecoder::take(state)) keys.push_back(*key);
        KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(text.data()) + cut, text.size() - cut);
        while (auto key = KeyDecoder::take(state)) keys.push_back(*key);
        // There is no expire here, unlike in decode(): the last 'z' and everything before it must
        // come out without the timeout.
        EXPECT_EQ(describe(keys), describe(whole)) << "cut after byte " << cut;
    }
}

TEST(KeyDecoder, TheSettleTimeComesFromEscdelay) {
    // A null pointer is what getenv returns for a variable that is not set.
    EXPECT_EQ(KeyDecoder::settleMilliseconds(nullptr), KeyDecoder::defaultSettleMilliseconds);
    EXPECT_GT(KeyDecoder::defaultSettleMilliseconds, 200) << "must survive a 200 ms split";
    EXPECT_EQ(KeyDecoder::settleMilliseconds("25"), 25);
    // Zero is a valid setting and must not be taken for a missing one.
    EXPECT_EQ(KeyDecoder::settleMilliseconds("0"), 0);
    EXPECT_EQ(KeyDecoder::settleMilliseconds("1000"), 1000);
    // Text is taken whole or not at all: "12ms" does not count as 12, nor " 40" as 40. A negative
    // number, one too large for an int and one just above 10000 also give the default.
    for (const char* bad : {"", "-5", "12ms", "abc", " 40", "99999999999", "10001"})
        EXPECT_EQ(KeyDecoder::settleMilliseconds(bad), KeyDecoder::defaultSettleMilliseconds) << bad;
}

TEST(KeyDecoder, ExtraSequencesFromTheTerminalDescriptionComeFirst) {
    KeyDecoder::State state;
    state.extras.push_back({"\x1b[11^", named(NamedKey::Home)});
    // The built-in table reads these bytes as Shift-Tab, so getting Insert proves that the extra
    // entry wins.
    state.extras.push_back({"\x1b[Z", named(NamedKey::Insert)});
    const std::string bytes = "\x1b[11^\x1b[Z\x1b[3~";
    // Fed byte by byte, so an extra sequence must also be waited for while it is incomplete.
    for (char b : bytes) KeyDecoder::feed(state, reinterpret_cast<const uint8_t*>(&b), 1);
    EXPECT_EQ(KeyDecoder::take(state), named(NamedKey::Home));
    EXPECT_EQ(KeyDecoder::take(state), named(NamedKey::Insert));
    // A sequence with no extra entry still gets its meaning from the built-in table.
    EXPECT_EQ(KeyDecoder::take(state), named(NamedKey::Delete));
}

}  // namespace
