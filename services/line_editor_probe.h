// A narrow window into the line editor for tests: after the editor has set up a line
// and after each key (or group of typed characters) it has handled, it passes its state
// to the observer, if one is set. The programs never set it.
#pragma once

#include <cstddef>
#include <string_view>

namespace LineEditorProbe {

struct View {
    std::string_view line;  // lineBuffer
    std::size_t position;   // the editing position, 0..line.size()
    bool insertMode;
    int startRow;  // where the line's first cell stands now (it moves up when the window scrolls)
    int startColumn;
};

extern void (*afterKey)(const View& view);

}  // namespace LineEditorProbe
