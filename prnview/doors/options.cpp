/*
 * Turns the argument list into Settings, driven by one table of rows from which getopt_long's own
 * tables are built. parse starts from the defaults, lets the row of each option check and store
 * its value as it is met, and stops at the first complaint. Once the options are taken, settle
 * judges what depends on several of them together: the input, the output's name and format, and
 * the width of a PNG page. Complaints travel as returned text, so printing them and choosing the
 * exit status are left to the caller.
 */
#include "options.h"

#include <getopt.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "page_renderer.h"
#include "png_page.h"

namespace Options {

const char* const usage =
    "Usage: prnview [OPTION]... [INPUT]\n"
    "   or: prnview [OPTION]... --listen [HOST:]PORT -o NAME\n"
    "Render a captured dot-matrix printer byte stream as the printed pages.\n"
    "\n"
    "INPUT is the capture file; without it, or with \"-\", the stream is read from\n"
    "standard input.\n"
    "\n"
    "  -o, --output NAME     write to NAME; its ending chooses the format:\n"
    "                        .pdf  one multi-page PDF\n"
    "                        .png  one PNG per page; \"%d\" in NAME is the page number\n"
    "                        .svg  one SVG per page, named as for PNG\n"
    "                        \"%j\" in NAME is the job's number: with --listen,\n"
    "                        each job is written to files of its own\n"
    "                        Without -o, INPUT with the ending .pdf.\n"
    "      --paper WxH       paper size in inches (default 8.5x11); the page length\n"
    "                        at power-on is the paper height\n"
    "      --dpi N           PNG resolution, 30 to 1200 (default 150)\n"
    "      --font            draw the characters in a smooth font instead of the dots\n"
    "                        of the printer's head\n"
    "      --dots            draw each character as the dots of the head (the default)\n"
    "      --listen [HOST:]PORT\n"
    "                        be a network printer: take raw print jobs on the TCP\n"
    "                        port, one connection at a time, as one continuous\n"
    "                        paper feed. The output is written after each\n"
    "                        connection and when stopped by SIGINT or SIGTERM.\n"
    "                        Without HOST only this machine can connect; port 0\n"
    "                        takes a free port. The port is told on standard error.\n"
    "      --idle-timeout SECONDS\n"
    "                        end a connection that sends nothing for SECONDS, or\n"
    "                        that trickles that long in all while another waits\n"
    "                        (default 30; 0: never)\n"
    "      --paper-out-after LINES\n"
    "                        run out of paper after LINES line feeds: take no more bytes\n"
    "      --offline         be a printer off line: take connections, but no byte\n"
    "      --cps N           take N bytes a second, as a slow printer\n"
    "      --web [HOST:]PORT\n"
    "                        show the paper as it prints, the jobs and the front\n"
    "                        panel on a web page at http://HOST:PORT/ (without HOST\n"
    "                        on this machine only; port 0 takes a free port)\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Bytes the printer would not act on are reported once each on standard error.\n"
    "Exit status: 0 when the pages were written, 1 when the input could not be read\n"
    "or the output not written, 2 for a bad command line.\n"
    "See prnview(1) for the printer's commands.\n";

// The macro must be a string literal, since it is joined to its neighbours at compile time.
const char* const version = "prnview " KORVANEX_VERSION "\n";

namespace {

// In inches, both ends allowed. The complaint of the paper row repeats them as text, so the two
// places change together.
constexpr double smallestPaper = 1;
constexpr double largestPaper = 30;

// The character check keeps out what strtod would otherwise take: signs, spaces, exponents,
// hexadecimal, "inf" and "nan". A text such as "1.2.3" passes it, but strtod stops at the second
// dot and the test of end refuses it. units is written only on success.
bool parseInches(const std::string& text, int32_t& units) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    const double inches = std::strtod(text.c_str(), &end);
    if (*end != '\0' || inches < smallestPaper || inches > largestPaper) return false;
    // Rounded to the nearest unit, not cut off: 8.27 inches is 17863.2 units and becomes 17863.
    // The largest paper gives 64800, far inside the type.
    units = static_cast<int32_t>(std::lround(inches * 2160));
    return true;
}

// dpi is written before its range is checked, so after a false it may hold the refused number.
bool parseDpi(const std::string& text, int& dpi) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // Five digits at most keep atoi from overflowing. Leading zeros count: "00150" is 150,
    // "000150" is refused.
    if (text.size() > 5) return false;
    dpi = std::atoi(text.c_str());
    return dpi >= 30 && dpi <= 1200;
}

// Only a dot in the last part of the path starts an ending: out/print.prn becomes out/print.pdf,
// while runs.d/print keeps its whole name and becomes runs.d/print.pdf.
std::string defaultOutputFor(const std::string& input) {
    const auto slash = input.rfind('/');
    const auto dot = input.rfind('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasEnding ? input.substr(0, dot) : input) + ".pdf";
}

int pngWidth(int32_t paperWidth, int dpi) {
    // A point is 1/72 inch, so 144 dpi scales by 2. The divisor is a double because a whole
    // division would turn 150 dpi into a scale of 2 as well.
    return Document::pngSide(paperWidth / PageRenderer::unitsPerPoint, dpi / 72.0);
}

// What an option does with its value ("" for one that takes none): the empty text when the
// value is good, otherwise the complaint.
using Apply = std::string (*)(const std::string& value, Settings& settings);

// One row per option: its long name, its short letter (0: none), what it needs when its
// value is missing (nullptr: it takes none), whether only a network printer takes it, and
// what it does.
struct Row {
    const char* name;
    char letter;
    // Serves twice: getoptTables asks only whether it is null, and badOption puts the text after
    // "needs".
    const char* needs;
    bool listenOnly;
    // A plain function pointer, so the lambdas in the table cannot capture anything and the table
    // can be constexpr.
    Apply apply;
};

// An empty value is handed on as nullptr, which is how --offline, an option without a value,
// arrives.
std::string fault(const char* name, const std::string& value, Settings& s) {
    const std::string problem = PrinterFaults::setByName(s.faults, name, value.empty() ? nullptr : &value);
    return problem.empty() ? "" : "bad value '" + value + "' for --" + name + ": " + problem;
}

// The parser needs nothing more than a row for a new option, and the order is free because codes
// are worked out from the index on each run. The usage text is separate and has to be extended by
// hand.
constexpr Row rows[] = {
    {"output", 'o', "a file name", false,
     [](const std::string& value, Settings& s) -> std::string {
         s.output = value;
         // Refused here because settle reads an empty output as none given and would go on to
         // choose a name itself.
         return value.empty() ? "option --output needs a file name" : "";
     }},
    {"paper", 0, "a size such as 8.5x11", false,
     [](const std::string& value, Settings& s) -> std::string {
         if (parsePaper(value, s.paperWidth, s.paperHeight)) return "";
         return "bad paper size '" + value + "': give WIDTHxHEIGHT in inches from 1 to 30, such as 8.5x11";
     }},
    {"dpi", 0, "a number", false,
     [](const std::string& value, Settings& s) -> std::string {
         return parseDpi(value, s.dpi) ? "" : "bad resolution '" + value + "': give a whole number from 30 to 1200";
     }},
    {"dots", 0, nullptr, false,
     [](const std::string&, Settings& s) -> std::string {
         // --dots and --font write the same setting, so the last one given wins.
         s.dots = true;
         return "";
     }},
    {"font", 0, nullptr, false,
     [](const std::string&, Settings& s) -> std::string {
         s.dots = false;
         return "";
     }},
    {"listen", 0, "a port, or HOST:PORT", false,
     [](const std::string& value, Settings& s) -> std::string {
         // The parts serve only as a check; the text itself is stored, and PrintServer::run splits
         // it again.
         std::string host;
         std::string port;
         if (!parseAddress(value, host, port)) {
             return "bad address '" + value + "': give PORT or HOST:PORT, such as 9100 or 127.0.0.1:9100";
         }
         s.listen = value;
         return "";
     }},
    {"idle-timeout", 0, "a number of seconds", true,
     [](const std::string& value, Settings& s) -> std::string {
         int64_t n = 0;
         if (!PrinterFaults::parseWhole(value, 0, 86400, n)) {
             return "bad value '" + value + "' for --idle-timeout: give a whole number of seconds from 0 to 86400";
         }
         s.idleTimeout = static_cast<int>(n);
         return "";
     }},
    {"web", 0, "a port, or HOST:PORT", true,
     [](const std::string& value, Settings& s) -> std::string {
         std::string host;
         std::string port;
         if (!parseAddress(value, host, port)) {
             return "bad address '" + value + "': give PORT or HOST:PORT, such as 8631 or 127.0.0.1:8631";
         }
         s.web = value;
         return "";
     }},
    {PrinterFaults::paperOutRange.name, 0, "a number of lines", true,
     [](const std::string& value, Settings& s) { return fault(PrinterFaults::paperOutRange.name, value, s); }},
    {PrinterFaults::offlineName, 0, nullptr, true,
     [](const std::string& value, Settings& s) { return fault(PrinterFaults::offlineName, value, s); }},
    {PrinterFaults::cpsRange.name, 0, "a number of bytes a second", true,
     [](const std::string& value, Settings& s) { return fault(PrinterFaults::cpsRange.name, value, s); }},
    {"help", 'h', nullptr, false,
     [](const std::string&, Settings& s) -> std::string {
         s.help = true;
         return "";
     }},
    {"version", 0, nullptr, false,
     [](const std::string&, Settings& s) -> std::string {
         s.version = true;
         return "";
     }},
};
constexpr int rowCount = static_cast<int>(sizeof rows / sizeof rows[0]);

// getopt_long's code for a row: its short letter, or a number past every character.
int codeOf(int row) { return rows[row].letter != 0 ? rows[row].letter : 256 + row; }

// Gives -1 for a code that no row has, as with getopt_long's '?' for an option it refuses. This
// holds as long as no row uses '?' or ':' as its letter. The dpi row, at index 2 and without a
// letter, is found by 258.
int rowOf(int code) {
    for (int row = 0; row < rowCount; ++row) {
        if (codeOf(row) == code) return row;
    }
    return -1;
}

}  // namespace

// "8.5x11" gives 18360 and 23760. A second cross stays in the height's text, where parseInches
// refuses it. The width is already written when the height turns out bad, so neither may be used
// after a false.
bool parsePaper(const std::string& text, int32_t& width, int32_t& height) {
    const auto cross = text.find_first_of("xX");
    if (cross == std::string::npos) return false;
    return parseInches(text.substr(0, cross), width) && parseInches(text.substr(cross + 1), height);
}

namespace {

// getopt_long's tables, from the rows.
struct GetoptTables {
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' for a missing value
};

GetoptTables getoptTables() {
    GetoptTables t;
    for (int row = 0; row < rowCount; ++row) {
        const Row& r = rows[row];
        // With a null flag, getopt_long returns the row's code instead of storing it somewhere.
        t.longOptions.push_back({r.name, r.needs ? required_argument : no_argument, nullptr, codeOf(row)});
        // From the present rows this makes ":o:h": -o takes a value, -h does not.
        if (r.letter != 0) t.shortOptions += std::string(1, r.letter) + (r.needs ? ":" : "");
    }
    // getopt_long finds the end of the list by this row of zeros.
    t.longOptions.push_back({nullptr, 0, nullptr, 0});
    return t;
}

// What is wrong with an option getopt_long does not take, as it was given.
std::string badOption(int code, const std::string& given) {
    if (code == ':') {
        // For a missing value optopt holds the code of the option, long or short, so "--dpi" at
        // the end of the line is answered with "needs a number".
        const int row = rowOf(optopt);
        return "option " + given + " needs " + (row >= 0 ? rows[row].needs : "a value");
    }
    // For a long option optopt tells two cases apart: it is the option's code when a value was
    // given to one that takes none, as in "--dots=1", and 0 when the name is unknown.
    if (optopt != 0 && given.rfind("--", 0) == 0)
        return "option '" + given.substr(0, given.find('=')) + "' takes no value";
    return "unknown option '" +
           (optopt != 0 && given.rfind("--", 0) != 0 ? std::string("-") + static_cast<char>(optopt) : given) + "'";
}

// The settings as a whole, once every option is taken: the input, the output's name and
// format, and what they need of each other.
std::string settle(Settings& s, const std::vector<std::string>& inputs, const char* listenOnly) {
    // Asked only now, so that --listen may also come after the options that need it.
    if (listenOnly != nullptr && s.listen.empty()) return "option --" + std::string(listenOnly) + " needs --listen";
    if (inputs.size() > 1) return "more than one input file given ('" + inputs[0] + "' and '" + inputs[1] + "')";
    if (!inputs.empty()) {
        // "-" is stored as the empty text, which stands for standard input. The test for --listen
        // below goes by inputs, so it refuses "-" too.
        s.input = inputs[0] == "-" ? "" : inputs[0];
        if (!s.listen.empty()) return "no input file with --listen: the stream comes from the network";
    }
    if (s.output.empty()) {
        if (!s.listen.empty()) return "no output name: give one with -o NAME";
        if (s.input.empty()) return "no output name: give one with -o NAME when reading standard input";
        s.output = defaultOutputFor(s.input);
    }
    // A derived name passes through here as well; the call also sets s.format, which the next
    // check reads.
    if (!Document::formatOfName(s.output, s.format)) {
        return "cannot tell the format of '" + s.output + "': the name must end in .pdf, .png or .svg";
    }
    if (s.format == Document::Format::Png && pngWidth(s.paperWidth, s.dpi) > PngPage::largestWidth) {
        // Counts down with the same pngWidth as the check, so the resolution advised is the
        // largest below the given one that passes it, rounding included.
        int dpi = s.dpi;
        while (pngWidth(s.paperWidth, dpi) > PngPage::largestWidth) --dpi;
        return "a page " + std::to_string(pngWidth(s.paperWidth, s.dpi)) + " pixels wide at " + std::to_string(s.dpi) +
               " dpi is wider than the " + std::to_string(PngPage::largestWidth) +
               " pixels a PNG page can be drawn with: give --dpi " + std::to_string(dpi) + " or less";
    }
    return "";
}

}  // namespace

// Everything in s is replaced first; after a complaint s is only partly filled and not to be used.
// getopt_long keeps its state in globals, so two threads must not parse at once.
std::string parse(int argc, const char* const* argv, Settings& s) {
    s = Settings{};
    const GetoptTables tables = getoptTables();
    // getopt_long reorders the argument list, so it gets a copy.
    std::vector<char*> arguments;
    // The cast only satisfies getopt_long's signature: it moves the pointers in the copy and
    // leaves the characters alone.
    for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);
    // Keeps getopt_long from printing complaints of its own; badOption words them instead.
    opterr = 0;
    optind = 0;  // start afresh, also when called more than once
    int code = 0;
    const char* listenOnly = nullptr;  // the first option that only a network printer takes
    while ((code = getopt_long(argc, arguments.data(), tables.shortOptions.c_str(), tables.longOptions.data(),
                               nullptr)) != -1) {
        // optind is already past what was read, so one back is a refused long option as it was
        // typed. For an accepted option it may be the separate value instead, but then this text
        // is not used.
        const std::string given = arguments[static_cast<size_t>(optind - 1)];
        const int row = code == ':' ? -1 : rowOf(code);
        if (row < 0) return badOption(code, given);
        // optarg is null for an option without a value, and a std::string cannot be made from
        // null.
        const std::string problem = rows[row].apply(optarg ? optarg : "", s);
        if (!problem.empty()) return problem;
        if (rows[row].listenOnly && listenOnly == nullptr) listenOnly = rows[row].name;
    }
    // After the loop, so a bad option is still reported beside --help; before settle, so that
    // --help needs no output name.
    if (s.help || s.version) return "";
    // What is no option starts at optind once getopt_long is done; the last element is the closing
    // null and is left out. "a.prn --dpi 300" leaves a.prn alone.
    return settle(s, std::vector<std::string>(arguments.begin() + optind, arguments.end() - 1), listenOnly);
}

// The last colon parts host from port: "[::1]:9100" gives "::1" and "9100", and "9100" alone gives
// an empty host. host and port are written along the way, so they mean nothing after a false.
bool parseAddress(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    host = colon == std::string::npos ? "" : text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        // Brackets are for IPv6 only: "[localhost]:9100" and "[]:9100" are refused.
        if (host.find(':') == std::string::npos) return false;
    } else if (host.find_first_of(":[]") != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    // An empty host is good only when there was no colon, so ":9100" is refused.
    if (colon != std::string::npos && host.empty()) return false;
    // These checks also keep stoi below from throwing: it gets one to five digits, 99999 at most.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    // Port 0 passes; openListeners then uses the port the system gives the first socket.
    return std::stoi(port) <= 65535;
}

}  // namespace Options
