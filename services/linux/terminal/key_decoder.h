// Turns the bytes a terminal sends for its keys into the keys of the PC keyboard.
//
// One reader handles the escape sequences of the xterm family and its relatives: CSI and SS3
// with parameters and modifiers (CSI 1;5D, CSI 3~, SS3 H, CSI Z), the rxvt forms (CSI 5^,
// SS3 d) and the Linux console's function keys (CSI [ A). Extra sequences, such as those read
// from the terminal description, can be added and are matched first.
//
// Input is read as UTF-8 whatever the locale: a character becomes its code page 437 byte. A byte
// of 128 or more that does not start a valid UTF-8 character is Latin-1 text and becomes the
// code page 437 byte of that letter where there is one.
//
// Nothing here reads a clock: the caller feeds bytes as they arrive and calls expire() when no
// byte followed within the settle time, which settles an Esc pressed alone, and a UTF-8
// character or escape sequence that was cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace KeyDecoder {

struct ExtraSequence {
    std::string bytes;  // at least two bytes, starting with ESC
    Host::Key key;
};

// The settle time when ESCDELAY does not give one. A slow link can split a sequence by
// 200 ms; this is longer, and an Esc pressed alone still acts within a third of a second.
constexpr int defaultSettleMilliseconds = 300;

// The settle time in milliseconds from the value of ESCDELAY (null when unset): a whole
// number from 0 to 10000, else the default.
int settleMilliseconds(const char* escdelay);

struct State {
    std::vector<ExtraSequence> extras;  // matched before the built-in grammar
    std::string pending;                // bytes that do not form a whole key yet
    std::deque<Host::Key> keys;         // decoded keys, oldest first
};

void feed(State& state, const uint8_t* bytes, std::size_t count);
// No further byte arrived within the timeout: the pending bytes are taken as they stand
// (ESC alone is Esc, ESC O alone is Alt-O, a cut-off sequence is OtherKey).
void expire(State& state);
bool hasPartial(const State& state);
std::optional<Host::Key> take(State& state);
void clear(State& state);

}  // namespace KeyDecoder
