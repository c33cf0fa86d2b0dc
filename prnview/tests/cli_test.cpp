// The prnview command: options, output names and formats, and failures that leave nothing
// behind under the output name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "scratch.h"

namespace {

const std::string prnview = PRNVIEW_BINARY;

// Each test gets a fixture of its own, and with it a fresh directory. The command runs inside that
// directory, so relative names land there and dir.names() shows whatever a run left, hidden
// temporary files included.
class Command : public testing::Test {
protected:
    std::string input(const std::string& bytes, const std::string& name = "stream.prn") {
        Scratch::writeFile(dir.file(name), {bytes.begin(), bytes.end()});
        return dir.file(name);
    }
    // The arguments reach a shell as they stand. That lets a test use a redirection such as "- <
    // stream.prn", but names with special characters must be quoted by the caller.
    Scratch::Result prnviewWith(const std::string& arguments) {
        return Scratch::run("cd " + Scratch::quoted(dir.path) + " && " + prnview + " " + arguments);
    }
    Scratch::Directory dir;
};

TEST_F(Command, HelpNamesTheOptions) {
    const Scratch::Result r = prnviewWith("--help");
    EXPECT_EQ(r.status, 0);
    // Looks for the words alone, so the help text around them can be reworded freely.
    for (const char* word : {"Usage: prnview", "--output", "--paper", "--dpi", "%d", "%j", "--dots", "--font"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

// The look of a dot-matrix preview is the dots; the smooth font is asked for, and the last
// of the two options given wins.
TEST_F(Command, TheDotLookIsTheDefaultAndTheFontIsAnOption) {
    input("HELLO\r\n");
    // Each call writes the same page.svg and returns its bytes. The comparisons below are byte for
    // byte, so they also need the same input and look to give an identical SVG on each run.
    const auto drawn = [&](const std::string& options) {
        const Scratch::Result r = prnviewWith(options + " -o page.svg stream.prn");
        EXPECT_EQ(r.status, 0) << options << ": " << r.err;
        return Scratch::readFile(dir.file("page.svg"));
    };
    const std::string dots = drawn("--dots");
    const std::string font = drawn("--font");
    // An empty dots would differ from font and let the next check pass for the wrong reason.
    ASSERT_FALSE(dots.empty());
    EXPECT_NE(dots, font);
    EXPECT_EQ(drawn(""), dots);
    EXPECT_EQ(drawn("--dots --font"), font);
    EXPECT_EQ(drawn("--font --dots"), dots);
}

TEST_F(Command, VersionIsTheProjectVersion) {
    const Scratch::Result r = prnviewWith("--version");
    EXPECT_EQ(r.status, 0);
    // The version macro must be a string literal: the compiler joins it to the literals on either
    // side.
    EXPECT_EQ(r.out, "prnview " KORVANEX_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Command, OptionValuesInEveryUsualForm) {
    input("HELLO\r\n");
    // The output name is given attached, as a separate word, after "=", and behind the input name.
    // The last line also has "--", which ends the options, so what follows is an input name.
    const char* const lines[] = {
        "-oout.pdf stream.prn",        "-o out.pdf stream.prn",       "--output=out.pdf stream.prn",
        "--output out.pdf stream.prn", "stream.prn --output out.pdf", "--dpi=40 --paper=4x4 -oout.pdf -- stream.prn",
    };
    for (const char* line : lines) {
        const Scratch::Result r = prnviewWith(line);
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
        // The full listing also proves that no temporary file stayed behind.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"out.pdf", "stream.prn"})) << line;
        // Removed so that the next form has to create the file itself.
        std::remove(dir.file("out.pdf").c_str());
    }
}

// Status 2 marks a command line that is refused, while a run that fails on its files ends with 1.
// The message must also point to --help.
TEST_F(Command, BadCommandLinesExitWithStatusTwoAndWriteNothing) {
    input("HELLO");
    const char* const lines[] = {
        "--frobnicate stream.prn",
        "-o out.txt stream.prn",
        "--paper 8.5 -o out.pdf stream.prn",
        "--paper 0x11 -o out.pdf stream.prn",
        "--dpi 5 -o out.png stream.prn",
        "--help=yes",
        "--dots=1 stream.prn",
        "--font=yes stream.prn",
        "-o",
        "-x stream.prn",
        "stream.prn --dpi",
        "--listen 0 -o out.pdf stream.prn",  // the stream comes from the network
        "--listen 0",                        // and the pages need a name
        "--listen 65536 -o out.pdf",
        "--listen ::1:9100 -o out.pdf",  // an IPv6 address takes brackets
        "--listen :9100 -o out.pdf",
        "--web 0 -o out.pdf stream.prn",  // the page shows a printer left running
        "--listen 0 --web 70000 -o out.pdf",
        "--listen 0 --web -o out.pdf",
        "stream.prn other.prn -o out.pdf",
        "",  // standard input, and no output name to write to
    };
    for (const char* line : lines) {
        const Scratch::Result r = prnviewWith(line);
        EXPECT_EQ(r.status, 2) << line;
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind("prnview: ", 0), 0u) << line << ": " << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << line;
    }
    // One check after the loop is enough, since nothing in the loop deletes files: a file left by
    // any of the lines would still be here.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stream.prn"});
}

// Names come from outside: one that holds an escape sequence reaches the terminal as text,
// as the programs show such bytes.
TEST_F(Command, NamesInMessagesCannotDriveTheTerminal) {
    // ESC ] 0 ; text BEL is the sequence that sets a terminal's window title.
    const std::string hostile = "\x1b]0;PWNED\x07";
    // The same bytes arrive in an input name, a listening address and an output name. In the
    // message ESC must read \e and BEL \x07, as plain characters; the doubled backslashes below
    // stand for single ones.
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {Scratch::quoted("/nonexist" + hostile + ".prn"), "cannot read /nonexist\\e]0;PWNED\\x07.prn"},
        {"--listen " + Scratch::quoted("1" + hostile) + " -o x.pdf", "bad address '1\\e]0;PWNED\\x07'"},
        {"-o " + Scratch::quoted("x" + hostile + ".txt") + " stream.prn", "format of 'x\\e]0;PWNED\\x07.txt'"},
    };
    input("HELLO\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Scratch::Result r = prnviewWith(c.arguments);
        // Not a fixed status, because the cases fail in different ways: a file that cannot be
        // read, and command lines that are refused.
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(Command, UnreadableInputsFailWithoutLeavingAFile) {
    // On Linux a directory can be opened for reading and fails only when it is read, so the two
    // cases can fail at different steps.
    const std::string cases[] = {"missing.prn", "."};  // no such file; a directory
    for (const std::string& name : cases) {
        const Scratch::Result r = prnviewWith("-o out.pdf " + name);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
        EXPECT_TRUE(dir.names().empty()) << name << ": " << testing::PrintToString(dir.names());
    }
}

TEST_F(Command, TheInputIsNeverReplacedByTheOutput) {
    const std::string stream = "ONE\fTWO";
    struct Case {
        const char* line;
        const char* input;  // the file the command reads
        const char* link;   // a second name for it, or nullptr
    };
    // Comparing the two names given would catch the first case alone: standard input has no name,
    // a hard link has another one, and a pattern has none until the pages are numbered. In the
    // last case the stream has two pages, so page 2 would land on the input, and page 1 must not
    // be left behind either.
    const Case cases[] = {
        {"-o same.pdf same.pdf", "same.pdf", nullptr},
        {"-o same.pdf - < same.pdf", "same.pdf", nullptr},
        {"-o other.pdf same.pdf", "same.pdf", "other.pdf"},      // a hard link to the input
        {"-o 'page-%d.png' page-2.png", "page-2.png", nullptr},  // found when the pages get their names
    };
    for (const Case& c : cases) {
        input(stream, c.input);
        if (c.link) {
            ASSERT_EQ(link(dir.file(c.input).c_str(), dir.file(c.link).c_str()), 0);
        }
        // Listed after the link is made, so both names have to survive the run.
        const std::vector<std::string> before = dir.names();
        const Scratch::Result r = prnviewWith(c.line);
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.err.find("is the input file; nothing written"), std::string::npos) << c.line << ": " << r.err;
        EXPECT_EQ(Scratch::readFile(dir.file(c.input)), stream) << c.line;
        EXPECT_EQ(dir.names(), before) << c.line;
        // The next case starts from an empty directory; a name left over would make link() fail or
        // spoil the listing.
        for (const std::string& name : before) std::remove(dir.file(name).c_str());
    }
}

TEST_F(Command, AnOutputDirectoryThatIsMissingIsReported) {
    input("HELLO");
    const Scratch::Result r = prnviewWith("-o nowhere/out.pdf stream.prn");
    EXPECT_EQ(r.status, 1);
    // The message has to carry the name the user gave. A temporary name such as
    // nowhere/.out.pdf.XXXXXX would not match.
    EXPECT_NE(r.err.find("nowhere/out.pdf"), std::string::npos) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stream.prn"});
}

TEST_F(Command, DefaultOutputIsTheInputNameWithPdf) {
    input("HELLO\r\n", "capture.prn");
    EXPECT_EQ(prnviewWith("capture.prn").status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"capture.pdf", "capture.prn"}));
    // A PDF file begins with this signature, so the name is not all that is checked.
    EXPECT_EQ(Scratch::readFile(dir.file("capture.pdf")).rfind("%PDF-", 0), 0u);
}

// A capture is one job: "%j" in the name is its number, 1.
TEST_F(Command, TheJobNumberOfACaptureIsOne) {
    // The form feed makes two pages. The PDF takes both in one file, job-1.pdf, while the SVG name
    // with %d gives job-1-1.svg and job-1-2.svg.
    input("ONE\fTWO");
    EXPECT_EQ(prnviewWith("-o 'job-%j.pdf' stream.prn").status, 0);
    EXPECT_EQ(prnviewWith("-o 'job-%j-%d.svg' stream.prn").status, 0);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"job-1-1.svg", "job-1-2.svg", "job-1.pdf", "stream.prn"}));
}

TEST_F(Command, PagesOfPngAndSvgGetTheirOwnFiles) {
    input("ONE\fTWO\fTHREE");
    input("ONE", "single.prn");
    EXPECT_EQ(prnviewWith("-o 'page-%d.png' stream.prn").status, 0);
    EXPECT_EQ(prnviewWith("--dpi 40 -o sheet.PNG stream.prn").status, 0);
    EXPECT_EQ(prnviewWith("-o alone.png single.prn").status, 0);
    EXPECT_EQ(prnviewWith("-o vector.svg single.prn").status, 0);
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"alone.png", "page-1.png", "page-2.png", "page-3.png", "sheet-1.PNG",
                                        "sheet-2.PNG", "sheet-3.PNG", "single.prn", "stream.prn", "vector.svg"}));
    const std::string png = Scratch::readFile(dir.file("page-2.png"));
    // A PNG file starts with the byte 0x89, and the letters follow it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(Scratch::readFile(dir.file("vector.svg")).find("<svg"), std::string::npos);
}

TEST_F(Command, StandardInputAndWarningsOnStandardError) {
    // The literal is split because "\x07B" would be read as one hexadecimal escape. The bytes are
    // A, ESC, o, BEL, B, so counting from 0 the warnings name offsets 1 and 3.
    input(
        "A\x1bo\x07"
        "B");
    const Scratch::Result r = prnviewWith("-o out.pdf - < stream.prn");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "prnview: ignored: ESC o (27 111) at offset 1\n"
              "prnview: ignored: BEL (7) at offset 3\n");
}

TEST_F(Command, AnInterruptedRunLeavesNoFile) {
    // prnview reads a stream that never ends, then is told to stop.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // A full path, because the child is started directly and not through the shell that changes
    // directory.
    const std::string output = dir.file("out.pdf");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeEnds[0], 0);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl(prnview.c_str(), "prnview", "-o", output.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit keeps the forked copy of the test program from
        // running its exit handlers or flushing output it inherited.
        _exit(127);
    }
    // The test keeps just the write end. As long as that is open, prnview meets no end of input
    // and cannot finish by itself.
    close(pipeEnds[0]);
    // 66 letters, CR, LF and a form feed make 69 bytes, so twenty pages are 1380 bytes. A pipe on
    // Linux holds that much, and the writes below do not block even if the child has yet to read.
    const std::string page = std::string(66, 'X') + "\r\n\f";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(write(pipeEnds[1], page.data(), page.size()), static_cast<ssize_t>(page.size()));
    // Wait until the pages are being written under their temporary name.
    for (int i = 0; i < 200 && dir.names().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 200 waits of 10 ms, about 2 s. If there is still no file by
    // then, the test fails here, since the last check would otherwise prove nothing.
    EXPECT_EQ(dir.names().size(), 1u);
    kill(child, SIGTERM);
    int status = 0;
    // Waiting for the child's end means that its clean-up is over before the directory is listed.
    waitpid(child, &status, 0);
    close(pipeEnds[1]);
    // The process must die of the signal itself, not exit with a status, so that whoever started
    // it can tell an interruption from a failure.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(dir.names().empty()) << testing::PrintToString(dir.names());
}

TEST_F(Command, AMissingFontIsNamedWithTheOneDrawnInstead) {
    // A font configuration that knows one font, not the two prnview draws with.
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    if (Scratch::readFile(serif).empty()) GTEST_SKIP() << serif << " (fonts-dejavu-core) is needed";
    ASSERT_EQ(mkdir(dir.file("fonts").c_str(), 0700), 0);
    ASSERT_EQ(symlink(serif.c_str(), dir.file("fonts/serif.ttf").c_str()), 0);
    // The cache directory lies in the scratch directory as well, so the run neither uses nor
    // changes the user's own font cache.
    const std::string config = "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + dir.file("fonts") + "</dir><cachedir>" +
                               dir.file("cache") + "</cachedir></fontconfig>\n";
    Scratch::writeFile(dir.file("fonts.conf"), {config.begin(), config.end()});
    // ESC p 1 turns proportional spacing on, so this one line needs both the fixed-width and the
    // proportional font.
    input("MONO \x1bp1PROPORTIONAL\r\n");
    const Scratch::Result r = Scratch::run("cd " + Scratch::quoted(dir.path) +
                                           " && FONTCONFIG_FILE=" + Scratch::quoted(dir.file("fonts.conf")) + " " +
                                           prnview + " -o out.pdf stream.prn");
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing the whole text also proves that each missing font is reported once and that
    // nothing else is said.
    EXPECT_EQ(r.err,
              "prnview: font \"DejaVu Sans Mono\" not found; drawing with \"DejaVu Serif\" instead\n"
              "prnview: font \"DejaVu Sans\" not found; drawing with \"DejaVu Serif\" instead\n");
    EXPECT_EQ(Scratch::readFile(dir.file("out.pdf")).rfind("%PDF-", 0), 0u);
}

TEST_F(Command, PaperHeightIsThePageLengthAtPowerOn) {
    if (!Scratch::toolAvailable("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is needed";
    std::string lines;
    // At six lines to the inch, 11 inches hold 66 lines and 12 inches hold 72. So 67 lines need a
    // second letter page but fit on one long page.
    for (int i = 0; i < 67; ++i) lines += "LINE\r\n";
    input(lines);
    ASSERT_EQ(prnviewWith("-o letter.pdf stream.prn").status, 0);
    ASSERT_EQ(prnviewWith("--paper 8.5x12 -o long.pdf stream.prn").status, 0);
    EXPECT_EQ(Scratch::pdfPageCount(dir.file("letter.pdf")), 2);
    EXPECT_EQ(Scratch::pdfPageCount(dir.file("long.pdf")), 1);
    // PDF points are 1/72 inch: 8.5 x 72 = 612 and 12 x 72 = 864.
    EXPECT_NE(Scratch::run("pdfinfo " + Scratch::quoted(dir.file("long.pdf"))).out.find("612 x 864 pts"),
              std::string::npos);
}

TEST(PaperSize, InchesToUnits) {
    struct Case {
        const char* text;
        bool good;
        int32_t width, height;
    };
    // A unit is 1/2160 inch: 8.5 x 2160 = 18360 and 11 x 2160 = 23760. Sizes that do not come out
    // even lose the fraction, as 8.27 x 2160 = 17863.2 gives 17863. The refused texts lack a
    // number, have a sign or stray characters, or name a side outside the accepted range, such as
    // 0.5 or 31 inches.
    const Case cases[] = {
        {"8.5x11", true, 18360, 23760}, {"8.5X12", true, 18360, 25920},
        {"14x8.5", true, 30240, 18360}, {"8.27x11.69", true, 17863, 25250},
        {"8.5", false, 0, 0},           {"x11", false, 0, 0},
        {"8.5x", false, 0, 0},          {"-8x11", false, 0, 0},
        {"8.5x0.5", false, 0, 0},       {"31x11", false, 0, 0},
        {"8.5x11in", false, 0, 0},      {"8..5x11", false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_EQ(Options::parsePaper(c.text, width, height), c.good) << c.text;
        // Width and height are compared for accepted sizes only; what they hold after a refusal is
        // left open.
        if (c.good) {
            EXPECT_EQ(width, c.width) << c.text;
            EXPECT_EQ(height, c.height) << c.text;
        }
    }
}

}  // namespace
