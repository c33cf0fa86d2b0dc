// The renderer's own time per frame, without a terminal: the frames of everyday screens, each a
// small change of the model and one render. Prints nanoseconds a frame, the best of five runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "terminal_capabilities.h"
#include "terminal_renderer.h"

namespace {

namespace R = TerminalRenderer;
using Clock = std::chrono::steady_clock;

void put(R::Screen& s, int row, int column, const char* text) {
    R::writeCells(s, row, column, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)), 7);
}

R::Screen startedScreen() {
    const auto xterm = TerminalCapabilities::forTerminal("xterm-256color");
    R::Screen s = R::makeScreen(25, 80, true, xterm.value_or(R::Capabilities{}));
    R::setTextMode(s, 80);
    R::render(s);
    return s;
}

// Nanoseconds a frame: `frames` calls of `frame`, each followed by a render.
double perFrame(const std::function<void(R::Screen&, int)>& frame, int frames) {
    double best = 1e18;
    std::size_t bytes = 0;
    for (int run = 0; run < 5; ++run) {
        R::Screen s = startedScreen();
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            frame(s, i);
            bytes += R::render(s).size();
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / frames);
    }
    if (bytes == 0) std::printf("(no output)\n");
    return best;
}

}  // namespace

int main() {
    constexpr int frames = 200000;
    // A typed character at the cursor of a line entry low on a full screen, the cursor shown.
    const double typing = perFrame(
        [](R::Screen& s, int i) {
            if (i == 0)
                for (int r = 1; r <= 23; ++r) put(s, r, 1, "   2. INITIALIZE (RESET) PRINTER? Y          ");
            const int column = 3 + i % 70;
            const char c[2] = {static_cast<char>('A' + i % 26), 0};
            put(s, 24, column, c);
            R::setCursorPosition(s, 24, column + 1);
            R::setCursorShape(s, Host::CursorShape::Underline);
        },
        frames);
    // A question printed on the next row and its answer's cursor, as the walk goes on; a row of a
    // mostly blank screen.
    const double question = perFrame(
        [](R::Screen& s, int i) {
            const int row = 2 + i % 22;
            if (row == 2) R::setTextMode(s, 80);
            put(s, row, 1, "   7. SET LINE SPACING TO 1/8 INCH");
            R::setCursorPosition(s, row, 35);
            R::setCursorShape(s, i % 2 ? Host::CursorShape::Underline : Host::CursorShape::Hidden);
        },
        frames / 4);
    // A typed line that scrolls the text window, as the typewriter does once the window is full.
    const double scrolling = perFrame(
        [](R::Screen& s, int i) {
            R::scrollUp(s, 24, 7);
            put(s, 24, 1, i % 2 ? "     Dear Sir, the ribbon is out" : "     LINE OF THE TYPEWRITER");
            R::setCursorPosition(s, 24, 30);
        },
        frames / 4);
    std::printf("%-58s %10s\n", "frame", "ns");
    std::printf("%-58s %10.0f\n", "a typed character on a full screen", typing);
    std::printf("%-58s %10.0f\n", "a question on the next row of a mostly blank screen", question);
    std::printf("%-58s %10.0f\n", "a typed line that scrolls the text window", scrolling);
    return 0;
}
