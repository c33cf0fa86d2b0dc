// clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fsanitize-coverage-ignorelist=tests/fuzz/no_coverage.txt -Iservices -Iservices/linux -Icharset tests/fuzz/terminal_renderer_fuzz.cpp services/linux/terminal_renderer.cpp charset/cp437.cpp -lvterm -o terminal_renderer_fuzz
// ./terminal_renderer_fuzz -max_total_time=60
//
// Operations on the cell model chosen by the fuzz bytes (cells of any bytes and attributes,
// text-window and teletype scrolls, mode sets, cursor moves and shapes, resizes), rendered
// after each group and fed to a real terminal emulator (libvterm). After every render the
// emulated screen must show each cell of the model that fits on it, default colours where
// the attribute is 7, and the visible cursor where the model has it.
#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cp437.h"
#include "terminal_renderer.h"

namespace {

namespace R = TerminalRenderer;

void check(bool holds) {
    if (!holds) std::abort();
}

struct Input {
    const uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// The terminal shows the view: PC cell (r + viewTop, c + viewLeft) at terminal cell (r, c).
void compare(const R::Screen& s, VTerm* vt, VTermScreen* vs) {
    const int rows = R::viewRows(s);
    const int columns = R::viewColumns(s);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const R::Cell& m = s.model[r - 1 + s.viewTop][c - 1 + s.viewLeft];
            if (!m.known) continue;
            VTermScreenCell cell{};
            vterm_screen_get_cell(vs, VTermPos{r - 1, c - 1}, &cell);
            const uint32_t shown = cell.chars[0] == 0 ? U' ' : cell.chars[0];
            check(shown == Cp437::toUnicode(m.character));
            if (m.attribute == 7)
                check(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !cell.attrs.blink);
        }
    }
    if (s.shape != Host::CursorShape::Hidden) {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        check(pos.row + 1 == s.cursorRow - s.viewTop);
        check(pos.col + 1 == std::min(s.cursorColumn, s.width) - s.viewLeft);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in{data, size};
    int rows = 20 + in.next() % 12, columns = 30 + in.next() % 70;
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
    R::Screen s = R::makeScreen(rows, columns, true, R::CursorStyle::Decscusr);
    R::setTextMode(s, in.next() % 2 ? 40 : 80);
    while (!in.done()) {
        const int ops = 1 + in.next() % 6;
        for (int o = 0; o < ops; ++o) {
            switch (in.next() % 11) {  // case 10: a key read (the size note goes) or the bell
            case 0: case 1: case 2: case 3: {
                uint8_t text[80];
                const int n = 1 + in.next() % 80;
                const uint8_t fill = in.next();
                for (int i = 0; i < n; ++i) text[i] = fill == 0 ? uint8_t{' '} : static_cast<uint8_t>(fill + i * in.next());
                const int row = 1 + in.next() % 25, column = 1 + in.next() % s.width;
                const uint8_t attribute = in.next() % 4 == 0 ? in.next() : uint8_t{7};
                R::writeCells(s, row, column, text, n, attribute);
                break;
            }
            case 4: R::scrollUp(s, in.next() % 4 ? 24 : 25, 7); break;
            case 5: if (in.next() % 4 == 0) R::setTextMode(s, in.next() % 2 ? 40 : 80); break;
            case 6: R::setCursorPosition(s, 1 + in.next() % 25, 1 + in.next() % (s.width + 1)); break;
            case 7: R::setCursorShape(s, static_cast<Host::CursorShape>(in.next() % 4)); break;
            case 8: {
                const std::string text = in.next() % 2 ? "ab\r\n" : "A longer line of report text, past forty\r\n";
                R::writeTeletype(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
                break;
            }
            case 9:
                if (in.next() % 8 == 0) {
                    rows = 20 + in.next() % 12;
                    columns = 30 + in.next() % 70;
                    vterm_set_size(vt, rows, columns);
                    R::resize(s, rows, columns);
                }
                break;
            case 10: if (in.next() % 2) R::keyTaken(s); else R::bell(s); break;
            }
        }
        const std::string out = R::render(s);
        vterm_input_write(vt, out.data(), out.size());
        vterm_screen_flush_damage(vs);
        compare(s, vt, vs);
        check(R::render(s).empty());
    }
    vterm_free(vt);
    return 0;
}
