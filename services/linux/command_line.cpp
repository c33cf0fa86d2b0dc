#include "command_line.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "printer_deadline.h"
#include "visible_text.h"

namespace {

std::string usageLine(const ProgramUsage& usage) {
    return "Usage: " + std::string(usage.name) + " [--help] [--version] [--printers]\n";
}

// What both programs share: the options, the environment and where the manual is.
std::string helpText(const ProgramUsage& usage) {
    const std::string name(usage.name);
    return usageLine(usage) + std::string(usage.summary) +
           "\n"
           "  --help     show this text and end\n"
           "  --version  show the version and end\n"
           "  --printers list the printers this machine can reach, each with its LPT1\n"
           "             value and whether you can print to it now, and end\n"
           "\n"
           "Environment:\n"
           "  LPT1  the printer (default /dev/lp0): a line printer device, a FIFO with a\n"
           "        reader, an existing regular file the bytes are appended to,\n"
           "        socket://HOST[:PORT] for a raw print server (port 9100 by default),\n"
           "        cups:QUEUE (cups: alone for the default destination), or\n"
           "        serial:DEVICE?baud=9600+bits=8+parity=none+flow=soft for a serial line\n"
           "  NO87  a text that is not all blanks is written out at start\n"
           "\n"
           "See the manual page " +
           name + "(1): man " + name + "\n";
}

[[noreturn]] void endWith(const std::string& text, std::FILE* stream, int status) {
    std::fputs(text.c_str(), stream);
    // A version or help text that could not be written is a failure too.
    if (std::fflush(stream) != 0 && status == 0) status = 1;
    std::exit(status);
}

}  // namespace

CommandLineRequest readCommandLine(int argc, char** argv, const ProgramUsage& usage) {
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"printers", no_argument, nullptr, 'p'},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false;
    bool version = false;
    bool printers = false;
    bool wrong = false;
    opterr = 0;  // the one usage line says it all
    for (int option; (option = getopt_long(argc, argv, "+", longOptions, nullptr)) != -1;) {
        if (option == 'h') help = true;
        else if (option == 'v') version = true;
        else if (option == 'p') printers = true;
        else wrong = true;
    }
    if (wrong || optind < argc) endWith(usageLine(usage), stderr, 2);
    if (help) endWith(helpText(usage), stdout, 0);
    if (version) endWith(std::string(usage.name) + " " KORVANEX_VERSION "\n", stdout, 0);
    // A deadline that cannot be read is refused as an argument is, before the terminal is
    // touched: a wrong one would wait for ever or give up at once.
    const char* deadline = std::getenv(PrinterDeadline::variable);
    if (!PrinterDeadline::setting(deadline))
        endWith(std::string(usage.name) + ": " + PrinterDeadline::variable +
                    " must be a whole number of milliseconds from 1 to " +
                    std::to_string(PrinterDeadline::longestMilliseconds) + ", not \"" + VisibleText::of(deadline) +
                    "\"\n",
                stderr, 2);
    return printers ? CommandLineRequest::ListPrinters : CommandLineRequest::Run;
}

void endWithListing(const std::string& listing) {
    // What a printer, a server or the environment named may hold control bytes: each line is
    // shown as the causes of a failure are.
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::fputs((VisibleText::of(std::string_view(listing).substr(at, end - at)) + "\n").c_str(), stdout);
        at = end + 1;
    }
    // No exit handlers: a look-up thread left behind may still be inside a library.
    std::_Exit(std::fflush(stdout) != 0 ? 1 : 0);
}
