// libcups is loaded only by a run that prints to a CUPS queue: the others map none of it.
// Where it is missing, printing to CUPS says what to install.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_helpers.h"
#include "private_cupsd.h"
#include "pty_session.h"
#include "tcp_listener.h"

namespace {

// Checks when korvanex loads libcups by searching the running process's memory map in /proc for
// the library's name. One test compares a session printing to a file with one printing to a
// private CUPS server, before and after the first printed byte. The other puts an unusable library
// in the way and follows the failure from the screen report to the exit status and standard error.
bool mapsLibcups(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find("libcups") != std::string::npos) return true;
    return false;
}

// Reads through stream buffer iterators, which keep blanks and line ends; a file that cannot be
// opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CupsLoading, OnlyARunThatPrintsToCupsMapsLibcups) {
    if (!KORVANEX_HAVE_CUPS) GTEST_SKIP() << "this build has no CUPS";
    const std::string capture = makeCaptureFile();
    PtySession toFile(KORVANEX_BINARY, printerAt(capture));
    ASSERT_TRUE(toFile.waitForText("PRESS <RETURN>? "));
    // RETURN leaves the title and Y accepts the first entry, which prints, so the map is examined
    // after printing and not merely after the start.
    answerEach(toFile, "\rY\r");
    ASSERT_TRUE(toFile.waitForText("2. INITIALIZE (RESET) PRINTER? "));
    EXPECT_FALSE(mapsLibcups(toFile.pid())) << "a run that prints to a file loaded libcups";

    ASSERT_TRUE(PrivateCupsd::installed());
    // Declared before the server and the session, so it is destroyed after both and the queue's
    // device outlives them.
    TcpListener printer;
    PrivateCupsd cups({{"dotmatrix", printer.address(), ""}});
    PtyOptions options = printerAt("cups:dotmatrix");
    for (auto& e : cups.asThisMachine()) options.environment.push_back(e);
    PtySession toCups(KORVANEX_BINARY, options);
    ASSERT_TRUE(toCups.waitForText("PRESS <RETURN>? "));
    EXPECT_FALSE(mapsLibcups(toCups.pid())) << "libcups loaded before the first byte";
    answerEach(toCups, "\rY\r");
    ASSERT_TRUE(toCups.waitForText("2. INITIALIZE (RESET) PRINTER? "));
    EXPECT_TRUE(mapsLibcups(toCups.pid()));
    // The one byte arrived, so the library was mapped for a job that really printed.
    EXPECT_EQ(printer.allBytes(), std::string(1, 24));
}

TEST(CupsLoading, WithoutLibcupsACupsQueueIsUnavailableAndSaysWhatToInstall) {
    if (!KORVANEX_HAVE_CUPS) GTEST_SKIP() << "this build has no CUPS";
    // A library folder searched first whose libcups.so.2 is no library: as if it were missing.
    const std::string folder = std::filesystem::path(makeCaptureFile("lib-marker")).parent_path() / "nolibcups";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/libcups.so.2") << "not a library\n";
    const std::string errors = makeCaptureFile("errors.txt");
    PtyOptions options = printerAt("cups:dotmatrix");
    // No CUPS server is started here, as the run fails on loading the library.
    options.environment.emplace_back("LD_LIBRARY_PATH", folder);
    options.standardErrorFile = errors;
    PtySession s(KORVANEX_BINARY, options);
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    answerEach(s, "\rY\r");
    ASSERT_TRUE(s.waitForText(keyWaitText)) << s.screenText();
    EXPECT_NE(pcScreenText(s).find("Device unavailable in module KORVANEX"), std::string::npos);
    // The program waits for a key after its report, so it exits only once this is sent; the errors
    // file is read after that.
    pressKeyAtTheKeyWait(s, "\r");
    EXPECT_EQ(s.waitForExit(), 68);
    EXPECT_NE(fileText(errors).find("(LPT1=cups:dotmatrix: CUPS printing needs libcups2"), std::string::npos)
        << fileText(errors);
}

}  // namespace
