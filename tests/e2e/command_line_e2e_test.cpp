// The command line of the real binaries: --help and --version, and a usage error for anything
// else, all before the terminal is touched; the same for a printer deadline in the
// environment that is no whole number of milliseconds in range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "pty_session.h"

namespace {

struct Program {
    std::string name;
    std::string binary;
};

const Program programs[] = {{"korvanex", KORVANEX_BINARY}, {"baldrixo", BALDRIXO_BINARY}};

struct ProgramRun {
    int status = -1;
    std::string terminalOutput;  // standard output, through the terminal
    std::string standardError;
    bool terminalSettingsKept = false;
};

// Runs the program in a terminal with NO87 set, so that a start-up would show.
ProgramRun runWithArguments(const Program& program, const std::vector<std::string>& arguments) {
    PtyOptions options;
    options.environment = {{"NO87", "STARTED"}};
    options.arguments = arguments;
    options.standardErrorFile = makeCaptureFile("stderr.txt");
    PtySession s(program.binary, options);
    ProgramRun run;
    run.status = s.waitForExit();
    run.terminalOutput = s.output();
    run.standardError = readFileBytes(options.standardErrorFile);
    run.terminalSettingsKept = PtySession::sameSettings(s.settings(), s.settingsAtStart());
    return run;
}

std::string usageLine(const Program& program) {
    return "Usage: " + program.name + " [--help] [--version] [--printers]\n";
}

// What each program shows first once it has started.
std::string firstPrompt(const Program& program) {
    return program.name == "korvanex" ? "PRESS <RETURN>? " : "--ELSE PRESS <ENTER>? ";
}

struct DeadlineRun : ProgramRun {
    bool started = false;  // the first prompt came
};

// Runs the program in a terminal with KORVANEX_PRINTER_TIMEOUT_MS set (and NO87, so that a
// start-up would show) until it ends or shows its first prompt.
DeadlineRun runWithDeadline(const Program& program, const std::string& value) {
    PtyOptions options;
    options.environment = {{"NO87", "STARTED"}, {"KORVANEX_PRINTER_TIMEOUT_MS", value}};
    options.standardErrorFile = makeCaptureFile("stderr.txt");
    PtySession s(program.binary, options);
    DeadlineRun run;
    const auto started = [&] { return s.screenText().find(firstPrompt(program)) != std::string::npos; };
    s.waitUntil([&] { return started() || s.waitForExit(0) != -1; }, 5000);
    run.started = started();
    run.status = s.waitForExit(0);
    run.terminalOutput = s.output();
    run.standardError = readFileBytes(options.standardErrorFile);
    run.terminalSettingsKept = PtySession::sameSettings(s.settings(), s.settingsAtStart());
    return run;
}

}  // namespace

TEST(CommandLineEndToEnd, VersionIsOneLineOnStandardOutput) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const ProgramRun run = runWithArguments(program, {"--version"});
        EXPECT_EQ(run.status, 0);
        // The terminal turns each line feed into CR LF; nothing else reaches it.
        EXPECT_EQ(run.terminalOutput, program.name + " " KORVANEX_VERSION "\r\n");
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(run.terminalSettingsKept);
    }
}

TEST(CommandLineEndToEnd, HelpNamesThePrinterTheEchoAndTheManualPage) {
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const ProgramRun run = runWithArguments(program, {"--help"});
        EXPECT_EQ(run.status, 0);
        std::string usage = usageLine(program);
        usage.insert(usage.size() - 1, "\r");
        EXPECT_EQ(run.terminalOutput.substr(0, usage.size()), usage);
        for (const std::string& named : {std::string("LPT1"), std::string("NO87"), std::string("--printers"),
                                         program.name + "(1)", "man " + program.name}) {
            EXPECT_NE(run.terminalOutput.find(named), std::string::npos) << named;
        }
        EXPECT_EQ(run.terminalOutput.find('\x1b'), std::string::npos) << "a control sequence reached the terminal";
        EXPECT_EQ(run.terminalOutput.find("STARTED"), std::string::npos);
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(run.terminalSettingsKept);
    }
}

TEST(CommandLineEndToEnd, AnyOtherArgumentIsTheUsageLineOnStandardErrorAndStatusTwo) {
    const std::vector<std::vector<std::string>> wrongArguments = {
        {"--bogus"},    {"-h"},      {"LPT1"},         {"--version", "extra"},
        {"--help=yes"}, {"--", "x"}, {"--help", "-x"}, {"--printers=yes"},
    };
    for (const Program& program : programs) {
        for (const auto& arguments : wrongArguments) {
            SCOPED_TRACE(program.name + " " + arguments.front());
            const ProgramRun run = runWithArguments(program, arguments);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.standardError, usageLine(program));
            EXPECT_EQ(run.terminalOutput, "") << "the terminal was written to";
            EXPECT_TRUE(run.terminalSettingsKept);
        }
    }
}

TEST(CommandLineEndToEnd, APrinterDeadlineThatIsNoWholeNumberOfMillisecondsInRangeIsStatusTwo) {
    const std::vector<std::string> wrongValues = {
        "0",
        "-5",
        "abc",
        "3000ms",
        "2147483648",
        " 300",
        "300 ",
        "3600001",
        std::string(30, '9'),
        "+5",
        "0x10",
        "1e3",
        "3.5",
        "4294967297",            // 2^32 + 1: 1 once cut to 32 bits
        "18446744073709551617",  // 2^64 + 1
        "3000\x1b[2J",           // an escape after the digits, which standard error must not carry raw
    };
    for (const Program& program : programs) {
        for (const std::string& value : wrongValues) {
            SCOPED_TRACE(program.name + " KORVANEX_PRINTER_TIMEOUT_MS=\"" + visibleBytes(value) + "\"");
            const DeadlineRun run = runWithDeadline(program, value);
            EXPECT_FALSE(run.started) << "it started";
            if (run.started) continue;
            EXPECT_EQ(run.status, 2);
            const std::string& line = run.standardError;
            EXPECT_TRUE(isOneInertLine(line));
            EXPECT_NE(line.find("KORVANEX_PRINTER_TIMEOUT_MS"), std::string::npos) << visibleBytes(line);
            EXPECT_NE(line.find("1 to 3600000"), std::string::npos) << visibleBytes(line);
            EXPECT_EQ(run.terminalOutput, "") << "the terminal was written to";
            EXPECT_TRUE(run.terminalSettingsKept);
        }
    }
}

TEST(CommandLineEndToEnd, APrinterDeadlineAtEitherEndOfTheRangeOrEmptyStartsTheProgram) {
    for (const Program& program : programs) {
        for (const std::string value : {"1", "3600000", ""}) {
            SCOPED_TRACE(program.name + " KORVANEX_PRINTER_TIMEOUT_MS=\"" + visibleBytes(value) + "\"");
            const DeadlineRun run = runWithDeadline(program, value);
            EXPECT_TRUE(run.started) << "status " << run.status
                                     << ", standard error: " << visibleBytes(run.standardError);
            EXPECT_EQ(run.standardError, "");
        }
    }
}
