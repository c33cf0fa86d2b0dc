// Bytes the real korvanex sends to its terminal: for drawing the whole title screen, and for
// typing 50 characters at the end of a line, one key at a time and as one burst. Each typed
// character needs at least one byte, so 50 is the floor for the typing figure.
#include <cstdio>
#include <string>

#include "pty_session.h"

namespace {

// Output bytes from now until the predicate holds.
std::size_t bytesUntil(PtySession& s, const std::function<bool()>& ready) {
    const std::size_t before = s.output().size();
    if (!s.waitUntil(ready, 5000)) std::fprintf(stderr, "timed out\n");
    return s.output().size() - before;
}

bool lineShows(const PtySession& s, int row, const std::string& typed) {
    return s.row(row).ends_with(typed);
}

}  // namespace

int main() {
    PtySession s(KORVANEX_BINARY);
    const std::size_t title = bytesUntil(s, [&] { return s.screenText().find("PRESS <RETURN>? ") != std::string::npos; });
    // Let the cursor show settle so the typing figure counts only typing.
    s.waitUntil([&] { return s.cursorVisible(); }, 2000);

    std::string typed;
    std::size_t oneByOne = 0;
    for (int i = 0; i < 50; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        typed.push_back(c);
        const std::size_t before = s.output().size();
        s.send(std::string(1, c));
        // Wait for the echo and the cursor being shown again after it.
        s.waitUntil([&] { return lineShows(s, 22, typed) && s.output().size() > before && s.cursorVisible(); }, 5000);
        s.waitUntil([] { return false; }, 20);
        oneByOne += s.output().size() - before;
    }

    s.send("\x15");  // Esc's control form: delete the whole line
    s.waitUntil([&] { return s.row(22).ends_with("PRESS <RETURN>?"); }, 5000);
    s.waitUntil([] { return false; }, 50);
    std::string burst(50, 'x');
    const std::size_t before = s.output().size();
    s.send(burst);
    s.waitUntil([&] { return lineShows(s, 22, burst); }, 5000);
    s.waitUntil([] { return false; }, 100);
    const std::size_t asBurst = s.output().size() - before;

    std::printf("title screen:                 %zu bytes\n", title);
    std::printf("50 characters, one at a time: %zu bytes (%.1f per character)\n", oneByOne,
                static_cast<double>(oneByOne) / 50);
    std::printf("50 characters, one burst:     %zu bytes\n", asBurst);
    s.send("\x03");
    return 0;
}
