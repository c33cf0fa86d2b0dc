// Turns the bytes a terminal sends for its keys into the keys of the PC keyboard.
//
// One reader handles the escape sequences of the xterm family and its relatives: CSI and SS3
// with parameters and modifiers (CSI 1;5D, CSI 3~, SS3 H, CSI Z), the rxvt forms (CSI 5^,
// SS3 d) and the Linux console's function keys (CSI [ A). Extra sequences, such as those read
// from the terminal description, can be added and are matched first.
//
// Nothing here reads a clock: the caller feeds bytes as they arrive and calls expire() when no
// byte followed within the Esc timeout, which settles an Esc pressed alone.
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

struct State {
    bool utf8 = true;                   // UTF-8 characters become their code page 437 byte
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
