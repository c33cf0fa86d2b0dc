// The keys a decoder has ready, for the key decoder and UTF-8 input targets.
#pragma once

#include <vector>

#include "key_decoder.h"

namespace DecodedKeys {

// Appends every key the decoder has ready, in order.
inline void takeAll(KeyDecoder::State& state, std::vector<Host::Key>& keys) {
    while (auto key = KeyDecoder::take(state)) keys.push_back(*key);
}

}  // namespace DecodedKeys
