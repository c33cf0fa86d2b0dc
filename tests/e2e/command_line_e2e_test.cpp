// The command line of the real binaries: --help and --version, and a usage error for anything
// else, all before the terminal is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    return "Usage: " + program.name + " [--help] [--version]\n";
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
        for (const std::string& named : {std::string("LPT1"), std::string("NO87"), program.name + "(1)",
                                         "man " + program.name}) {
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
        {"--bogus"}, {"-h"}, {"LPT1"}, {"--version", "extra"}, {"--help=yes"}, {"--", "x"}, {"--help", "-x"},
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
