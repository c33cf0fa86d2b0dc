// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS terminal_renderer_fuzz.
//
// Operations on the cell model chosen by the fuzz bytes (cells of any bytes and attributes,
// text-window and teletype scrolls, mode sets, cursor moves and shapes, resizes), rendered
// after each group and fed to a real terminal emulator (libvterm). After every render the
// emulated screen must show each cell of the model that fits on it, default colours where
// the attribute is 7, and the cursor visible exactly where the model has it.
#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "cp437.h"
#include "terminal_renderer.h"
#include "vterm_arena.h"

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

// What each terminal cell is known to show: the model cell it was last checked against (its
// character, and the default colours for attribute 7), kept while libvterm reports no change of
// the cell and moved with it when libvterm moves a rectangle of cells; marked not known where
// nothing is known, which no known model cell equals. libvterm's screen changes a cell only in
// writing a glyph, erasing, moving a rectangle, a line's width, the reverse screen or a resize.
// It reports the moves to moved() (which takes them over from the damage reports) and the rest
// to damaged(), but for one: a line made double width erases its right half unreported, so such
// a line is read whole (compare). A resize forgets everything.
struct Verified {
    static constexpr int rows = 32, columns = 100;  // more than the largest terminal the input chooses
    R::Cell cells[rows][columns];
    bool cursorVisible = true;

    // Zero bytes are a cell not known; the cells are plain bytes, so they are set as such.
    static_assert(std::is_trivially_copyable_v<R::Cell>);
    void forget() { std::memset(static_cast<void*>(cells), 0, sizeof cells); }
    void forgetRow(int row) { std::memset(static_cast<void*>(cells[row]), 0, sizeof cells[row]); }

    static bool fits(VTermRect r) {
        return r.start_row >= 0 && r.end_row <= rows && r.start_col >= 0 && r.end_col <= columns;
    }
    static int damaged(VTermRect rect, void* self) {
        auto& v = *static_cast<Verified*>(self);
        if (!fits(rect)) {
            v.forget();
            return 1;
        }
        const int width = rect.end_col - rect.start_col;
        for (int row = rect.start_row; row < rect.end_row; ++row) {
            if (width > 8)  // an erase: one block of zero bytes
                std::memset(static_cast<void*>(&v.cells[row][rect.start_col]), 0,
                            static_cast<std::size_t>(width) * sizeof(R::Cell));
            else  // a glyph, without a call
                for (int column = rect.start_col; column < rect.end_col; ++column) v.cells[row][column].known = false;
        }
        return 1;
    }
    static int property(VTermProp prop, VTermValue* value, void* self) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Verified*>(self)->cursorVisible = value->boolean;
        return 1;
    }
    static int moved(VTermRect dest, VTermRect src, void* self) {
        auto& v = *static_cast<Verified*>(self);
        if (!fits(dest) || !fits(src)) {
            v.forget();
            return 1;
        }
        const int count = dest.end_row - dest.start_row;
        const auto width = static_cast<std::size_t>(dest.end_col - dest.start_col) * sizeof(R::Cell);
        const bool down =
            dest.start_row > src.start_row;  // then the bottom row first, so each is read before it is written
        for (int i = 0; i < count; ++i) {
            const int k = down ? count - 1 - i : i;
            std::memmove(&v.cells[dest.start_row + k][dest.start_col], &v.cells[src.start_row + k][src.start_col],
                         width);
        }
        return 1;
    }
};

// `cell` is the caller's, so that the sanitizer sets up its guard bytes once a frame, not once a cell.
void checkCell(const R::Cell& m, VTermScreen* vs, int r, int c, VTermScreenCell& cell) {
    check(vterm_screen_get_cell(vs, VTermPos{r, c}, &cell) == 1);
    const uint32_t shown = cell.chars[0] == 0 ? U' ' : cell.chars[0];
    check(shown == Cp437::toUnicode(m.character));
    if (m.attribute == 7)
        check(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && !cell.attrs.blink);
}

// Whether the first `count` cells of two rows are the same, compared 8 bytes at a time: a
// memcmp of every row of every frame went through the sanitizer's interceptor and the fuzzer's
// comparison hook, which cost more than the comparing. Each load is still checked.
bool sameCells(const R::Cell* a, const R::Cell* b, int count) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(R::Cell);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v) return false;
    }
    for (; i < bytes; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// The terminal shows the view: PC cell (r + viewTop, c + viewLeft) at terminal cell (r, c).
// Every known cell of the view is checked: read from libvterm where the terminal cell is not
// known to show that model cell already (see Verified), which by then holds as well as if it
// were read again.
void compare(const R::Screen& s, VTerm* vt, VTermScreen* vs, Verified& verified) {
    const int rows = R::viewRows(s);
    const int columns = R::viewColumns(s);
    VTermState* state = vterm_obtain_state(vt);
    VTermScreenCell cell;
    for (int r = 0; r < rows; ++r) {
        if (vterm_state_get_lineinfo(state, r)->doublewidth) verified.forgetRow(r);
        const R::Cell* want = s.model.cells[static_cast<std::size_t>(r + s.shown.viewTop)].data() + s.shown.viewLeft;
        R::Cell* known = verified.cells[r];
        if (sameCells(want, known, columns)) continue;
        for (int c = 0; c < columns; ++c) {
            const R::Cell& m = want[c];
            R::Cell& k = known[c];
            if (!m.known || (k.known && k.character == m.character && k.attribute == m.attribute)) continue;
            checkCell(m, vs, r, c, cell);
            // Field by field: a copy of the whole cell is a call into the sanitizer.
            k.character = m.character;
            k.attribute = m.attribute;
            k.known = true;
        }
    }
    check(verified.cursorVisible == (s.model.shape != Host::CursorShape::Hidden));
    if (s.model.shape != Host::CursorShape::Hidden) {
        VTermPos pos{};
        vterm_state_get_cursorpos(state, &pos);
        check(pos.row + 1 == s.model.cursor.row - s.shown.viewTop);
        check(pos.col + 1 == std::min(s.model.cursor.column, s.model.width) - s.shown.viewLeft);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in{data, size};
    int rows = 20 + in.next() % 12, columns = 30 + in.next() % 70;
    static VTermArena arena;
    static Verified verified;
    VTerm* vt = arena.newTerminal(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* vs = vterm_obtain_screen(vt);
    vterm_screen_reset(vs, 1);
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.damage = Verified::damaged;
        c.moverect = Verified::moved;
        c.settermprop = Verified::property;
        return c;
    }();
    vterm_screen_set_callbacks(vs, &callbacks, &verified);
    verified.forget();
    verified.cursorVisible = true;
    R::Screen s = R::makeScreen(rows, columns, true);
    R::setTextMode(s, in.next() % 2 ? 40 : 80);
    while (!in.done()) {
        const int ops = 1 + in.next() % 6;
        for (int o = 0; o < ops; ++o) {
            switch (in.next() % 11) {  // case 10: a key read (the size note goes) or the bell
            case 0:
            case 1:
            case 2:
            case 3: {
                const int n = 1 + in.next() % 80;
                std::vector<uint8_t> text(static_cast<std::size_t>(n), uint8_t{' '});
                const uint8_t fill = in.next();
                if (fill != 0)
                    for (int i = 0; i < n; ++i) text[i] = static_cast<uint8_t>(fill + i * in.next());
                const int row = 1 + in.next() % 25, column = 1 + in.next() % s.model.width;
                const uint8_t attribute = in.next() % 4 == 0 ? in.next() : uint8_t{7};
                R::writeCells(s, row, column, text.data(), n, attribute);
                break;
            }
            case 4: R::scrollUp(s, in.next() % 4 ? 24 : 25, 7); break;
            case 5:
                if (in.next() % 4 == 0) R::setTextMode(s, in.next() % 2 ? 40 : 80);
                break;
            case 6: R::setCursorPosition(s, 1 + in.next() % 25, 1 + in.next() % (s.model.width + 1)); break;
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
                    verified.forget();  // nothing taken on trust across a resize
                    R::resize(s, rows, columns);
                }
                break;
            case 10:
                if (in.next() % 2) R::keyTaken(s);
                else R::bell(s);
                break;
            }
        }
        const std::string out = R::render(s);
        vterm_input_write(vt, out.data(), out.size());
        vterm_screen_flush_damage(vs);
        compare(s, vt, vs, verified);
        check(R::render(s).empty());
    }
    vterm_free(vt);
    return 0;
}
