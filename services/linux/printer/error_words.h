// The system's text for an error number, as a cause quotes it.
#pragma once

#include <string>

namespace ErrorWords {

// Starting in small letters, as it stands mid-sentence: "connection refused".
std::string of(int error);

}  // namespace ErrorWords
