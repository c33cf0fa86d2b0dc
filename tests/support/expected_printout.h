// Typed scripts and the printer bytes they must give, shared by every layer of tests.
#pragma once

#include <string>
#include <string_view>

namespace ExpectedPrintout {

inline const std::string firstSentence = "NOW IS THE TIME FOR ALL GOOD MEN TO COME TO THE AID OF THE COUNTRY";
inline const std::string secondSentence = "Now is the Time for all Good Men to Come to the Aid of the Country";

// The keys of a walk answered with the given text at every entry.
inline std::string walkAnswers(std::string_view answer) {
    std::string keys;
    for (int i = 0; i < 18; ++i) keys.append(answer).append("\r");
    return keys;
}

// The bytes an all-"Y" walk hands to the printer channel, before any automatic line end.
inline std::string allYesWalkBytes(char reverseFeed = 36) {
    return std::string{24, 27, 64,  27, 67, 66,  27, 50, 27,  67, 88, 27,  48, 27, 67, 44, 27, 51,  36,         27,
                       78, 6,  27,  78, 4,  27,  15, 27, 77,  27, 52, 27,  87, 49, 27, 14, 27, 112, 49,         27,
                       69, 27, 108, 0,  27, 108, 5,  27, 108, 0,  27, 108, 10, 27, 45, 49, 27, 106, reverseFeed};
}

// The bytes of a test print of k lines of each sentence, from printer column 0.
inline std::string testPrintBytes(int k) {
    std::string bytes;
    for (int i = 0; i < k; ++i) bytes += firstSentence + "\r\n";
    bytes += "\n";
    for (int i = 0; i < k; ++i) bytes += secondSentence + "\r\n";
    return bytes + "\n\r\n";
}

}  // namespace ExpectedPrintout
