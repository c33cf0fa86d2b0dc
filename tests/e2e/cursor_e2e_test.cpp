// The cursor on a real terminal: hidden while the program works without waiting for a key, and
// shaped only with the sequences the terminal's description has.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

// Pumps the terminal until the program has written nothing for `quietMs` (at most 5 s).
void waitForQuiet(PtySession& s, int quietMs) {
    for (int waited = 0; waited < 5000; waited += quietMs) {
        const std::size_t before = s.output().size();
        s.waitUntil([] { return false; }, quietMs);
        if (s.output().size() == before) return;
    }
}

// Long test prints, run again by answers typed ahead, to a printer that takes a little and then
// nothing more: once the connection's buffers are full the program waits for it, with no key
// awaited, until the deadline. All that time the cursor stays hidden.
TEST(CursorEndToEnd, HiddenWhileTheProgramWaitsForASlowPrinter) {
    TcpListener printer(TcpListener::Behaviour::StopReading, 200, false, 4096);
    PtyOptions options = printerAt(printer.address());
    options.environment.emplace_back("KORVANEX_PRINTER_TIMEOUT_MS", "4000");
    PtySession s(korvanex, options);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\r" + ExpectedPrintout::walkAnswers(""));
    ASSERT_TRUE(s.waitForText("Q QUIT?"));
    ASSERT_TRUE(s.cursorVisible()) << "shown while the action prompt waits";
    s.send("T\r200\rY\rY\rY\r");
    ASSERT_TRUE(printer.waitForServerEnd());
    waitForQuiet(s, 500);  // the program is stuck at the printer
    ASSERT_EQ(s.output().find(keyWaitText), std::string::npos) << "the printer's deadline came early";
    EXPECT_FALSE(s.cursorVisible()) << "the cursor is shown while the program waits for the printer";
    ASSERT_TRUE(s.waitForText(keyWaitText, 8000)) << s.screenText();
    pressKeyAtTheKeyWait(s, "\r");
    EXPECT_EQ(s.waitForExit(), 24);
    expectTerminalRestored(s);
}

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
            const bool consoleOwn = form == "\x1b[?0c" || form == "\x1b[?8c" || form == "\x1b[?1c";
            EXPECT_TRUE(std::string(c.term) == "linux" && consoleOwn)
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
