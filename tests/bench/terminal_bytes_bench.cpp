// Bytes the real korvanex and baldrixo send to an 80 x 25 terminal for everyday screens: the
// title, the RETURN at the title, the walk, the typewriter program's start, typing and pasting,
// an insert in mid-line, and a typed line while the text window scrolls. Each figure counts
// the output from the key (or the start) until the output has been quiet for a while.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pumps until the output has not grown for quietMs (after growing at least once when
// needGrowth), at most timeoutMs.
void waitForQuiet(PtySession& s, std::size_t before, bool needGrowth, int quietMs = 60, int timeoutMs = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t size = s.output().size();
    auto lastGrowth = Clock::now();
    while (Clock::now() < deadline) {
        s.waitUntil([] { return false; }, 10);
        if (s.output().size() != size) {
            size = s.output().size();
            lastGrowth = Clock::now();
        }
        const bool grown = !needGrowth || size > before;
        if (grown && Clock::now() - lastGrowth >= std::chrono::milliseconds(quietMs)) return;
    }
    std::fprintf(stderr, "timed out waiting for the output to settle\n");
}

// The bytes the program writes in answer to the keys.
std::size_t bytesFor(PtySession& s, const std::string& keys, int quietMs = 60) {
    const std::size_t before = s.output().size();
    s.send(keys);
    waitForQuiet(s, before, true, quietMs);
    return s.output().size() - before;
}

struct Row {
    const char* scenario;
    std::string figure;
    const char* goal;
};

void expectText(PtySession& s, const char* text) {
    if (!s.waitForText(text)) std::fprintf(stderr, "never shown: %s\n", text);
}

}  // namespace

int main() {
    std::vector<Row> rows;
    PtyOptions options = printerAt("/dev/null");

    std::size_t title = 0, titleReturn = 0, walk = 0, typedOneByOne = 0;
    {
        PtySession k(KORVANEX_BINARY, options);
        expectText(k, "PRESS <RETURN>? ");
        waitForQuiet(k, 0, true);
        title = k.output().size();
        for (int i = 0; i < 50; ++i) typedOneByOne += bytesFor(k, std::string(1, static_cast<char>('a' + i % 26)), 20);
        bytesFor(k, "\x15");  // Ctrl-U: the line is empty again
        titleReturn = bytesFor(k, "\r");
        for (int i = 0; i < 18; ++i) walk += bytesFor(k, "\r", 40);
        expectText(k, "ENTER R FOR RE-DO");
        k.send("\x03");
    }

    std::size_t start = 0, paste = 0, insert = 0, cycle = 0;
    {
        PtySession b(BALDRIXO_BINARY, options);
        expectText(b, "--ELSE PRESS <ENTER>? ");
        waitForQuiet(b, 0, true);
        start = b.output().size();
        bytesFor(b, "\r");
        std::string line;
        for (int i = 0; i < 200; ++i) line.push_back(static_cast<char>('A' + i % 26));
        paste = bytesFor(b, line, 150);
        bytesFor(b, "\x0b");                                   // Home
        for (int i = 0; i < 10; ++i) bytesFor(b, "\x1c", 20);  // Right
        bytesFor(b, "\x12", 20);                               // Ins
        insert = bytesFor(b, "X");
        bytesFor(b, "\r");
        // Twelve lines fill the text window; the last of them scrolls it as every line does then.
        for (int i = 0; i < 12; ++i) {
            char typed[40];
            std::snprintf(typed, sizeof typed, "LINE %02d OF THE TYPEWRITER\r", i);
            cycle = bytesFor(b, "\r");
            cycle += bytesFor(b, typed);
        }
        b.send("\x03");
    }

    rows.push_back({"title screen", std::to_string(title), "<= 135"});
    rows.push_back({"RETURN at the title (clear + walk header)", std::to_string(titleReturn), "<= 95"});
    rows.push_back({"whole walk, 18 RETURNs", std::to_string(walk), "<= 540"});
    rows.push_back({"typewriter program's start screen", std::to_string(start), "<= 345"});
    rows.push_back({"one typed line while the window scrolls", std::to_string(cycle), "<= 180"});
    rows.push_back({"insert one character at position 10 of a 200-character line", std::to_string(insert), "<= 30"});
    rows.push_back(
        {"typing 50 characters, pasting 200", std::to_string(typedOneByOne) + ", " + std::to_string(paste), "52, 210"});
    std::printf("%-62s %10s  %s\n", "scenario", "bytes", "goal");
    for (const Row& r : rows) std::printf("%-62s %10s  %s\n", r.scenario, r.figure.c_str(), r.goal);
    return 0;
}
