/*
 * Turns the command line into Settings, checking each value as it is read. parse walks the
 * arguments once, from left to right, and stops at the first problem, which it returns as words
 * for the user; an empty string means success. An option's value, whether it follows "=" or is the
 * next argument, comes through one lambda, and the small parsers refuse odd text rather than
 * repair it. The output name and format are settled after the loop, since the name may have to be
 * made from the input's.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace Options {

// main prints this with fputs, so the "%d" in it comes out as written; as a printf format it would
// be taken for a conversion.
const char* const usage =
    "Usage: prnview [OPTION]... [INPUT]\n"
    "Render a captured dot-matrix printer byte stream as the printed pages.\n"
    "\n"
    "INPUT is the capture file; without it, or with \"-\", the stream is read from\n"
    "standard input.\n"
    "\n"
    "  -o, --output NAME     write to NAME; its ending chooses the format:\n"
    "                        .pdf  one multi-page PDF\n"
    "                        .png  one PNG per page; \"%d\" in NAME is the page number\n"
    "                        .svg  one SVG per page, named as for PNG\n"
    "                        Without -o, INPUT with the ending .pdf.\n"
    "      --paper WxH       paper size in inches (default 8.5x11); the page length\n"
    "                        at power-on is the paper height\n"
    "      --dpi N           PNG resolution, 30 to 1200 (default 150)\n"
    "      --dots            draw each character as the dots of the printer's head\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Bytes the printer would not act on are reported once each on standard error.\n"
    "Exit status: 0 when the pages were written, 1 when the input could not be read\n"
    "or the output not written, 2 for a bad command line.\n";

namespace {

constexpr double smallestPaper = 1;
constexpr double largestPaper = 30;

// Digits and dots are all that is let through, which keeps out the signs, exponents, hexadecimal
// and "inf" that strtod would accept. strtod then has to use up the whole text: "1.2.3" stops at
// the second dot and "." converts nothing, so both are refused. 8.5 gives 18360 units.
bool parseInches(const std::string& text, int32_t& units) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    const double inches = std::strtod(text.c_str(), &end);
    if (*end != '\0' || inches < smallestPaper || inches > largestPaper) return false;
    units = static_cast<int32_t>(std::lround(inches * 2160));
    return true;
}

bool parseDpi(const std::string& text, int& dpi) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Five digits at most keep atoi from overflowing; leading zeros within that length are
    // accepted, so "00150" is 150.
    if (text.size() > 5) return false;
    dpi = std::atoi(text.c_str());
    return dpi >= 30 && dpi <= 1200;
}

// A dot counts as the start of an ending only in the last part of the path and not as its first
// character after the slash. "runs/a.prn" becomes "runs/a.pdf", while in "out.d/job" the dot at 3
// lies before the slash at 5, so the name is kept whole: "out.d/job.pdf".
std::string defaultOutputFor(const std::string& input) {
    const auto slash = input.rfind('/');
    const auto dot = input.rfind('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasEnding ? input.substr(0, dot) : input) + ".pdf";
}

}  // namespace

// Splits at the first x; a second one lands in the height, where parseInches refuses it. width may
// already be set when the height turns out bad.
bool parsePaper(const std::string& text, int32_t& width, int32_t& height) {
    const auto cross = text.find_first_of("xX");
    if (cross == std::string::npos) return false;
    return parseInches(text.substr(0, cross), width) && parseInches(text.substr(cross + 1), height);
}

std::string parse(int argc, const char* const* argv, Settings& s) {
    s = Settings{};
    // Kept apart from s.input, which stays empty for "-": a file named after "-" is still a second
    // input.
    bool inputGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string value;
        bool hasValue = false;
        // Only long options are split at "=", and nothing after "--", so a file name such as
        // "--a=b" stays whole there.
        if (!optionsEnded && argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasValue = true;
        }
        auto takeValue = [&](std::string& into) -> bool {
            if (hasValue) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            // Moves the loop past the value, which is taken even if it begins with a dash.
            into = argv[++i];
            return true;
        };

        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            if (inputGiven) return "more than one input file given ('" + s.input + "' and '" + argument + "')";
            inputGiven = true;
            s.input = argument == "-" ? "" : argument;
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            s.help = true;
        } else if (argument == "-o" || argument == "--output") {
            if (!takeValue(s.output) || s.output.empty()) return "option " + argument + " needs a file name";
        } else if (argument == "--paper") {
            std::string text;
            if (!takeValue(text)) return "option --paper needs a size such as 8.5x11";
            if (!parsePaper(text, s.paperWidth, s.paperHeight)) {
                return "bad paper size '" + text + "': give WIDTHxHEIGHT in inches from 1 to 30, such as 8.5x11";
            }
        } else if (argument == "--dots") {
            s.dots = true;
        } else if (argument == "--dpi") {
            std::string text;
            if (!takeValue(text)) return "option --dpi needs a number";
            if (!parseDpi(text, s.dpi)) return "bad resolution '" + text + "': give a whole number from 30 to 1200";
        } else {
            return "unknown option '" + argument + "'";
        }
        // Catches a value given to a plain switch, such as --dots=1, once the switch has been
        // recognized.
        if (hasValue && argument != "-o" && argument != "--output" && argument != "--paper" &&
            argument != "--dpi") {
            return "option " + argument + " takes no value";
        }
    }
    // Help needs no output name, so the checks below are skipped.
    if (s.help) return "";
    if (s.output.empty()) {
        if (s.input.empty()) return "no output name: give one with -o NAME when reading standard input";
        s.output = defaultOutputFor(s.input);
    }
    if (!Document::formatOfName(s.output, s.format)) {
        return "cannot tell the format of '" + s.output + "': the name must end in .pdf, .png or .svg";
    }
    return "";
}

}  // namespace Options
