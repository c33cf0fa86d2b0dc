// Keys from a standard input that is not a terminal: each line, up to "\n" and without a "\r"
// before it, is typed key by key and then Enter (13). Under a UTF-8 locale the line is read
// as UTF-8, and a character without a code page 437 byte is typed as a key without a
// character (the editor beeps); otherwise each byte is typed as it is. Byte 0 is Ctrl-2.
// After the last line every read gives EndOfInput. Pure: the caller feeds what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "host.h"

namespace LineInput {

struct State {
    bool utf8 = true;
    std::string partial;  // the line read so far, without its end
    std::deque<Host::Key> keys;
    bool ended = false;
};

void feed(State& s, const uint8_t* bytes, std::size_t count);
// End of input: a last line without "\n" is typed as well.
void finish(State& s);
// A key, EndOfInput after the end, or false when the next line has not arrived yet.
bool take(State& s, Host::Key& key);
bool keyWaiting(const State& s);
void discardTyped(State& s);

}  // namespace LineInput
