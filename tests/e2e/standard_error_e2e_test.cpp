// The report line on standard error: written at every end with a report or *Break*, whatever
// the standard streams are, and with whatever came from outside in its cause shown so that
// it cannot act on the terminal it lands on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

const std::string korvanex = KORVANEX_BINARY;
const std::string baldrixo = BALDRIXO_BINARY;

// The address of the failing statement.
const std::string address = "[0-9A-F]{4}:[0-9A-F]{4}";

}  // namespace

// Each value names a printer that cannot be opened; the first byte of the walk ends the run
// with Device unavailable and the value in the cause. ESC shows as \e, any other byte below
// 0x20, DEL and every byte outside valid UTF-8 or of a C1 control as \x and two small hex
// digits, a backslash as \\ (so that the text "\e" stays apart from an ESC); valid UTF-8 as
// it is.
TEST(StandardErrorEndToEnd, ControlBytesInThePrinterNameReachStandardErrorAsVisibleEscapes) {
    struct Case {
        const char* what;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"a window title sequence",
         "/nonexistent/a\x1b]0;x\x07"
         "b",
         "/nonexistent/a\\e]0;x\\x07b"},
        {"an erase of the screen in a print server", "socket://\x1b[2J", "socket://\\e[2J"},
        {"a raw CSI byte",
         "/nonexistent/\x9b"
         "2J",
         "/nonexistent/\\x9b2J"},
        {"CSI written as UTF-8 (U+009B)",
         "/nonexistent/\xc2\x9b"
         "2J",
         "/nonexistent/\\xc2\\x9b2J"},
        {"a backslash", "/nonexistent/a\\e", "/nonexistent/a\\\\e"},
        {"DEL", "/nonexistent/x\x7f", "/nonexistent/x\\x7f"},
        {"a line break", "/nonexistent/a\r\nb", "/nonexistent/a\\x0d\\x0ab"},
        {"a cut UTF-8 sequence", "/nonexistent/caf\xc3", "/nonexistent/caf\\xc3"},
        {"valid UTF-8", "/nonexistent/caf\xc3\xa9", "/nonexistent/caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions options = printerAt(c.value);
        options.standardInputFile = makeCaptureFile("keys.txt");
        std::ofstream(options.standardInputFile, std::ios::binary) << "\nY\n";
        options.standardErrorFile = makeCaptureFile("stderr.txt");
        PtySession s(korvanex, options);
        EXPECT_EQ(s.waitForExit(), 68);
        const std::string line = readFileBytes(options.standardErrorFile);
        EXPECT_TRUE(isOneInertLine(line));
        EXPECT_TRUE(line.starts_with("korvanex: Device unavailable in module KORVANEX at address "))
            << visibleBytes(line);
        EXPECT_NE(line.find(" (LPT1=" + c.shown + ": "), std::string::npos)
            << visibleBytes(line) << "\nnot showing " << visibleBytes(c.shown);
    }
}

// With standard output a file or a pipe (the screen as plain lines, no key wait), the end's
// report still goes to standard error once, with its cause, as it does on a terminal.
TEST(StandardErrorEndToEnd, TheReportReachesStandardErrorWithStandardOutputRedirected) {
    enum class Output { File, Pipe };
    struct Case {
        const char* what;
        const std::string& program;
        std::string lpt1;
        Output output;
        // Typed in the terminal once the prompt is shown; with no prompt, input from a file.
        const char* prompt;
        std::string keysOrLines;
        int status;
        std::string line;  // the pattern of the whole of standard error
    };
    const Case cases[] = {
        {"a missing printer, keys from the terminal, screen to a file", korvanex, "/nonexistent/lp0", Output::File,
         "PRESS <RETURN>? ", "\rY\r", 68,
         "korvanex: Device unavailable in module KORVANEX at address " + address +
             " \\(LPT1=/nonexistent/lp0: [^\n]+\\)\n"},
        {"input that runs out, input and screen redirected", korvanex, "/dev/null", Output::File, nullptr, "\n", 62,
         "korvanex: Input past end in module KORVANEX at address " + address + "( \\([^\n]+\\))?\n"},
        {"no input, input and screen redirected", baldrixo, "/dev/null", Output::Pipe, nullptr, "", 62,
         "baldrixo: Input past end in module BALDRIXO at address " + address + "( \\([^\n]+\\))?\n"},
        {"Ctrl-C, keys from the terminal, screen to a file", korvanex, "/dev/null", Output::File, "PRESS <RETURN>? ",
         "\x03", 130, "korvanex: \\*Break\\*\n"},
        {"Ctrl-C, keys from the terminal, screen into a pipe", baldrixo, "/dev/null", Output::Pipe,
         "--ELSE PRESS <ENTER>? ", "\x03", 130, "baldrixo: \\*Break\\*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions options = printerAt(c.lpt1);
        options.standardErrorFile = makeCaptureFile("stderr.txt");
        std::unique_ptr<PrinterFifo> pipe;  // a FIFO with the test as its reader
        if (c.output == Output::Pipe) {
            pipe = std::make_unique<PrinterFifo>();
            options.standardOutputFile = pipe->path();
        } else {
            options.standardOutputFile = makeCaptureFile("screen.txt");
        }
        if (c.prompt == nullptr) {
            options.standardInputFile = makeCaptureFile("keys.txt");
            std::ofstream(options.standardInputFile, std::ios::binary) << c.keysOrLines;
        }
        std::string screen;
        const auto readScreen = [&] {
            if (!pipe) return screen = readFileBytes(options.standardOutputFile);
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipe->reader(), buffer, sizeof buffer)) > 0;)
                screen.append(buffer, static_cast<std::size_t>(n));
            return screen;
        };

        PtySession s(c.program, options);
        if (c.prompt != nullptr) {
            EXPECT_TRUE(s.waitUntil([&] { return readScreen().find(c.prompt) != std::string::npos; }))
                << visibleBytes(readScreen());
            s.send(c.keysOrLines);
        }
        EXPECT_EQ(s.waitForExit(), c.status) << visibleBytes(readScreen());
        const std::string line = readFileBytes(options.standardErrorFile);
        EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << "standard error: \"" << visibleBytes(line) << "\"";
        EXPECT_TRUE(PtySession::sameSettings(s.settings(), s.settingsAtStart())) << "terminal settings changed";
    }
}
