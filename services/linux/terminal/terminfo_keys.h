// The key sequences that the terminal description ($TERM's compiled terminfo entry) gives
// for the keys of the key table, for the decoder to match before its own grammar.
#pragma once

#include <string_view>
#include <vector>

#include "key_decoder.h"
#include "terminfo_entry.h"

namespace TerminfoKeys {

// The keys of one read entry; empty when it is absent.
std::vector<KeyDecoder::ExtraSequence> keysOf(const TerminfoEntry::Entry& entry);

// The keys of the entry for this terminal name (see TerminfoEntry::load); empty when none is found.
std::vector<KeyDecoder::ExtraSequence> load(const char* terminalName);

// The key sequences of one compiled entry (either number format); empty when it is not one.
std::vector<KeyDecoder::ExtraSequence> parse(std::string_view entry);

}  // namespace TerminfoKeys
