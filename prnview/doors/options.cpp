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
    "                        end a job that sends nothing for SECONDS while another\n"
    "                        waits (default 30; 0: never)\n"
    "      --paper-out-after LINES\n"
    "                        run out of paper after LINES line feeds: take no more bytes\n"
    "      --offline         be a printer off line: take connections, but no byte\n"
    "      --cps N           take N bytes a second, as a slow printer\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Bytes the printer would not act on are reported once each on standard error.\n"
    "Exit status: 0 when the pages were written, 1 when the input could not be read\n"
    "or the output not written, 2 for a bad command line.\n"
    "See prnview(1) for the printer's commands.\n";

const char* const version = "prnview " KORVANEX_VERSION "\n";

namespace {

constexpr double smallestPaper = 1;
constexpr double largestPaper = 30;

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
    if (text.size() > 5) return false;
    dpi = std::atoi(text.c_str());
    return dpi >= 30 && dpi <= 1200;
}

std::string defaultOutputFor(const std::string& input) {
    const auto slash = input.rfind('/');
    const auto dot = input.rfind('.');
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasEnding ? input.substr(0, dot) : input) + ".pdf";
}

enum OptionCode : int {
    paperOption = 256,
    dpiOption,
    dotsOption,
    fontOption,
    versionOption,
    listenOption,
    idleTimeoutOption,
    paperOutOption,
    offlineOption,
    cpsOption
};

// Every option once: its long name, whether it takes a value, and its code (the short letter
// where it has one).
constexpr option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"paper", required_argument, nullptr, paperOption},
    {"dpi", required_argument, nullptr, dpiOption},
    {"dots", no_argument, nullptr, dotsOption},
    {"font", no_argument, nullptr, fontOption},
    {"listen", required_argument, nullptr, listenOption},
    {"idle-timeout", required_argument, nullptr, idleTimeoutOption},
    {"paper-out-after", required_argument, nullptr, paperOutOption},
    {"offline", no_argument, nullptr, offlineOption},
    {"cps", required_argument, nullptr, cpsOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* shortOptions = ":o:h";

int pngWidth(int32_t paperWidth, int dpi) {
    return Document::pngSide(paperWidth / PageRenderer::unitsPerPoint, dpi / 72.0);
}

// What an option that lacks its value needs.
std::string missingValue(int code) {
    switch (code) {
        case 'o': return "a file name";
        case paperOption: return "a size such as 8.5x11";
        case dpiOption: return "a number";
        case listenOption: return "a port, or HOST:PORT";
        case idleTimeoutOption: return "a number of seconds";
        case paperOutOption: return "a number of lines";
        case cpsOption: return "a number of bytes a second";
        default: return "a value";
    }
}

}  // namespace

bool parseWhole(const std::string& text, int64_t lowest, int64_t highest, int64_t& value) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return value >= lowest && value <= highest;
}

bool parsePaper(const std::string& text, int32_t& width, int32_t& height) {
    const auto cross = text.find_first_of("xX");
    if (cross == std::string::npos) return false;
    return parseInches(text.substr(0, cross), width) && parseInches(text.substr(cross + 1), height);
}

std::string parse(int argc, const char* const* argv, Settings& s) {
    s = Settings{};
    // getopt_long reorders the argument list, so it gets a copy.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);
    opterr = 0;
    optind = 0;  // start afresh, also when called more than once
    int code = 0;
    std::vector<std::string> listenOnly;  // options that only a network printer takes
    while ((code = getopt_long(argc, arguments.data(), shortOptions, longOptions, nullptr)) != -1) {
        const std::string given = arguments[static_cast<size_t>(optind - 1)];
        const std::string value = optarg ? optarg : "";
        switch (code) {
            case 'o':
                if (value.empty()) return "option " + given + " needs a file name";
                s.output = value;
                break;
            case paperOption:
                if (!parsePaper(value, s.paperWidth, s.paperHeight)) {
                    return "bad paper size '" + value + "': give WIDTHxHEIGHT in inches from 1 to 30, such as 8.5x11";
                }
                break;
            case dpiOption:
                if (!parseDpi(value, s.dpi)) return "bad resolution '" + value + "': give a whole number from 30 to 1200";
                break;
            case dotsOption: s.dots = true; break;
            case fontOption: s.dots = false; break;
            case listenOption: {
                std::string host;
                std::string port;
                if (!parseAddress(value, host, port)) {
                    return "bad address '" + value + "': give PORT or HOST:PORT, such as 9100 or 127.0.0.1:9100";
                }
                s.listen = value;
                break;
            }
            case idleTimeoutOption:
            case paperOutOption:
            case cpsOption: {
                const struct {
                    int code;
                    const char* name;
                    int64_t lowest, highest;
                    const char* what;
                } ranges[] = {{idleTimeoutOption, "--idle-timeout", 0, 86400, "seconds from 0 to 86400"},
                              {paperOutOption, "--paper-out-after", 0, 1000000000, "lines from 0 to 1000000000"},
                              {cpsOption, "--cps", 1, 100000000, "bytes a second from 1 to 100000000"}};
                for (const auto& r : ranges) {
                    int64_t n = 0;
                    if (r.code != code) continue;
                    if (!parseWhole(value, r.lowest, r.highest, n)) {
                        return "bad value '" + value + "' for " + r.name + ": give a whole number of " + r.what;
                    }
                    if (code == idleTimeoutOption) s.idleTimeout = static_cast<int>(n);
                    if (code == paperOutOption) s.paperOutAfter = n;
                    if (code == cpsOption) s.cps = static_cast<int>(n);
                    listenOnly.push_back(r.name);
                }
                break;
            }
            case offlineOption:
                s.offline = true;
                listenOnly.push_back("--offline");
                break;
            case 'h': s.help = true; break;
            case versionOption: s.version = true; break;
            case ':': return "option " + given + " needs " + missingValue(optopt);
            default:
                if (optopt != 0 && given.rfind("--", 0) == 0) {
                    return "option '" + given.substr(0, given.find('=')) + "' takes no value";
                }
                return "unknown option '" + (optopt != 0 && given.rfind("--", 0) != 0
                                                 ? std::string("-") + static_cast<char>(optopt)
                                                 : given) + "'";
        }
    }
    if (s.help || s.version) return "";
    if (!listenOnly.empty() && s.listen.empty()) return "option " + listenOnly.front() + " needs --listen";
    for (int i = optind; i < argc; ++i) {
        const std::string argument = arguments[static_cast<size_t>(i)];
        if (i > optind) return "more than one input file given ('" + std::string(arguments[static_cast<size_t>(optind)]) + "' and '" + argument + "')";
        s.input = argument == "-" ? "" : argument;
        if (!s.listen.empty()) return "no input file with --listen: the stream comes from the network";
    }
    if (s.output.empty()) {
        if (!s.listen.empty()) return "no output name: give one with -o NAME";
        if (s.input.empty()) return "no output name: give one with -o NAME when reading standard input";
        s.output = defaultOutputFor(s.input);
    }
    if (!Document::formatOfName(s.output, s.format)) {
        return "cannot tell the format of '" + s.output + "': the name must end in .pdf, .png or .svg";
    }
    if (s.format == Document::Format::Png && pngWidth(s.paperWidth, s.dpi) > PngPage::largestWidth) {
        int dpi = s.dpi;
        while (pngWidth(s.paperWidth, dpi) > PngPage::largestWidth) --dpi;
        return "a page " + std::to_string(pngWidth(s.paperWidth, s.dpi)) + " pixels wide at " + std::to_string(s.dpi) +
               " dpi is wider than the " + std::to_string(PngPage::largestWidth) +
               " pixels a PNG page can be drawn with: give --dpi " + std::to_string(dpi) + " or less";
    }
    return "";
}

bool parseAddress(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    host = colon == std::string::npos ? "" : text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string::npos) return false;
    } else if (host.find_first_of(":[]") != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    if (colon != std::string::npos && host.empty()) return false;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(port) <= 65535;
}

}  // namespace Options
