// The cursor on a real terminal: shaped only with the sequences the terminal's description has.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

const std::string baldrixo = BALDRIXO_BINARY;

// Each terminal gets the cursor shapes of its own description: Ss and Se where it has them,
// otherwise cnorm for the overwrite cursor and cvvis for insert mode where it has both, and
// nothing where it has neither. The end puts back what the description calls normal.
struct ShapeCase {
    const char* term;
    const char* overwrite;  // the underline of overwrite mode; empty: no shape is sent
    const char* insert;     // the taller cursor of insert mode
    const char* normal;     // sent at the end
};

const ShapeCase shapeCases[] = {
    {"xterm-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[2 q"},
    {"vt100", "", "", ""},
    {"screen", "\x1b[34h\x1b[?25h", "\x1b[34l", "\x1b[34h\x1b[?25h"},
    {"rxvt-unicode-256color", "\x1b[?12l\x1b[?25h", "\x1b[?12;25h", "\x1b[?12l\x1b[?25h"},
    {"linux", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?8c", "\x1b[?25h\x1b[?0c"},
};

TEST(CursorEndToEnd, ShapesOnlyWithTheSequencesOfTheDescription) {
    for (const ShapeCase& c : shapeCases) {
        SCOPED_TRACE(c.term);
        PtyOptions options = printerAt("/dev/null");
        options.environment.emplace_back("TERM", c.term);
        PtySession s(baldrixo, options);
        ASSERT_TRUE(s.waitForText("--ELSE PRESS <ENTER>?"));
        s.send("\r");
        ASSERT_TRUE(s.waitForText("NOW TYPE YOUR LINE"));
        s.send("ABC");
        ASSERT_TRUE(s.waitForText("? ABC"));
        const std::size_t beforeInsert = s.output().size();
        s.send("\x12");  // Ins
        s.waitUntil([&] { return s.output().size() > beforeInsert; }, 1000);
        const std::string insertMode = s.output().substr(beforeInsert);
        s.send("\r\rQUIT\r");  // the line, the tab prompt, and the line that ends the program
        ASSERT_EQ(s.waitForExit(), 0);
        const std::string& out = s.output();
        const bool hasSs = std::string(c.overwrite).find(" q") != std::string::npos;
        if (!hasSs) {
            EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9]* q"))) << "a shape by CSI n SP q";
        }
        // The Linux console's CSI ? n c only in the forms its cnorm, civis and cvvis hold.
        const std::regex consoleForm("\x1b\\[\\?[0-9;]*c");
        for (std::sregex_iterator m(out.begin(), out.end(), consoleForm), end; m != end; ++m) {
            const std::string form = m->str();
            EXPECT_TRUE(std::string(c.term) == "linux" && (form == "\x1b[?0c" || form == "\x1b[?8c" || form == "\x1b[?1c"))
                << "a cursor form the description does not have: ESC" << form.substr(1);
        }
        if (*c.overwrite != '\0') {
            EXPECT_NE(out.find(c.overwrite), std::string::npos) << "the overwrite cursor";
            EXPECT_NE(insertMode.find(c.insert), std::string::npos) << "the insert cursor at the Ins key";
            const bool overwriteIsNormal = std::string(c.overwrite) == c.normal;
            const std::size_t lastShape = std::max(out.rfind(c.insert), overwriteIsNormal ? 0 : out.rfind(c.overwrite));
            EXPECT_TRUE(out.rfind(c.normal) != std::string::npos && out.rfind(c.normal) > lastShape)
                << "the normal cursor put back at the end";
        }
        expectTerminalRestored(s);
    }
}

}  // namespace
