/*
 * Turns a host survey of printers into the printed listing: a line for each printer found, then
 * the survey's notes, then a verdict on the value of LPT1 if it is set. The entry point that reads
 * the environment runs the survey and passes both on; the rest only composes text from them. A
 * printer's line joins what it is with whether it can print now, and the verdict reuses both parts
 * for the printer LPT1 names. If none matches, the verdict depends on the kind of value: queue,
 * print server or path.
 */
#include "printer_list.h"

#include <algorithm>
#include <cctype>

namespace PrinterList {

namespace {

using Host::FoundPrinter;
using Host::PathFound;
using Host::PrinterHindrance;
using Host::PrinterSource;

// The prefix at the very start of a value, matched with case, decides its kind; a value with none
// of the three is taken as a plain path.
constexpr std::string_view serialPrefix = "serial:";
constexpr std::string_view cupsPrefix = "cups:";
constexpr std::string_view socketPrefix = "socket://";
constexpr std::string_view defaultSocketPort = ":9100";

// A serial line as the programs set it when LPT1 gives no settings.
constexpr std::string_view serialDefaults = "at 9600 baud, 8 bits, no parity, XON/XOFF (?baud=N+... sets others)";

// The serial case returns an empty text on purpose: whatItIs then puts the description first,
// without a leading blank.
std::string_view sourceName(PrinterSource source) {
    switch (source) {
    case PrinterSource::UsbPrinter: return "USB printer";
    case PrinterSource::ParallelPort: return "parallel port";
    case PrinterSource::SerialPort: return "";  // its description says which
    case PrinterSource::CupsQueue: return "CUPS queue";
    case PrinterSource::PrintServer: return "print server";
    }
    return "printer";
}

// Why this user cannot print to it now, and what to do: the words of the failure causes.
std::string hindranceWords(const FoundPrinter& printer, PrinterHindrance hindrance) {
    // Cut before the switch for every hindrance, though only the queue cases use it, so the value
    // needs at least the five characters of "cups:" or substr throws. "cups:office" gives
    // "office".
    const std::string queue = printer.value.substr(cupsPrefix.size());
    switch (hindrance) {
    case PrinterHindrance::NotInGroup:
        return "permission denied: the device belongs to group " + printer.group +
               ", and you are not in it: sudo adduser \"$USER\" " + printer.group +
               ", then log out and in again: a new group counts only from the next login";
    case PrinterHindrance::GroupNotInEffect:
        return "permission denied: you are in group " + printer.group +
               ", but not yet in this login: log out and in again (id -nG lists the groups in effect)";
    case PrinterHindrance::OwnerOnly:
        return "permission denied: only the device's owner may write to it, and no group may: its "
               "administrator can give it to a group (lp, dialout) with a udev rule";
    case PrinterHindrance::NothingBehind:
        return "no such device or address: the device is there, but no printer answers behind it: the printer "
               "is switched off or unplugged: switch it on, check its cable";
    case PrinterHindrance::QueueStopped:
        return "Device timeout: the queue is stopped: cupsenable " + queue + " (as its administrator) starts it";
    case PrinterHindrance::QueueOffline: return "Device timeout: the printer of the queue is off line: put it on line";
    case PrinterHindrance::QueueOutOfPaper: return "Out of paper: the printer of the queue is out of paper: load paper";
    case PrinterHindrance::QueueRefusesJobs:
        return "Device unavailable: the queue does not accept jobs: cupsaccept " + queue +
               " (as its administrator) opens it";
    }
    return "";
}

// `lineSettings`: how a serial line is set, in words.
std::string whatItIs(const FoundPrinter& printer, std::string_view lineSettings = serialDefaults) {
    // The order is fixed: source, description, aliases, line settings, default mark. Each later
    // part brings its own separator, so an absent one leaves no stray comma.
    std::string words(sourceName(printer.source));
    if (!printer.description.empty()) words += (words.empty() ? "" : " ") + printer.description;
    for (const std::string& alias : printer.aliases) words += ", now " + alias;
    if (printer.source == PrinterSource::SerialPort) words += ", " + std::string(lineSettings);
    if (printer.isDefault) words += ", the default destination (also cups:)";
    return words;
}

// How the programs set a serial line that LPT1 names.
std::string lineSettingsOf(std::string_view lpt1) {
    // The verdict passes LPT1 here whatever its kind; whatItIs shows the result only for a serial
    // printer. A bare path such as "/dev/ttyS0" therefore gets the first answer, while
    // "serial:/dev/ttyS0?baud=1200" reports "baud=1200".
    if (!lpt1.starts_with(serialPrefix)) return "with the line's settings as they are (a serial: value sets them)";
    const std::size_t options = lpt1.find('?');
    if (options == std::string_view::npos) return std::string(serialDefaults);
    return "with the settings LPT1 gives (" + std::string(lpt1.substr(options + 1)) + "), the others as by default";
}

std::string canPrintNow(const FoundPrinter& printer) {
    // A print server is not asked here: that would take a connection of it.
    if (printer.hindrances.empty() && printer.source == PrinterSource::PrintServer)
        return "announced on the network just now; the programs connect to it at the first byte";
    if (printer.hindrances.empty()) return "can print now";
    // The verdict cuts exactly this opening off again by its length, so the two literals must
    // change together.
    std::string words = "cannot print now: ";
    for (std::size_t i = 0; i < printer.hindrances.size(); ++i)
        words += (i == 0 ? "" : "; and ") + hindranceWords(printer, printer.hindrances[i]);
    if (!printer.serverWords.empty()) words += " (the server says: " + printer.serverWords + ")";
    return words;
}

std::string lineOf(const FoundPrinter& printer) {
    return printer.value + "  " + whatItIs(printer) + ": " + canPrintNow(printer) + "\n";
}

// The four-iterator form of equal also compares lengths, so a queue name never matches a longer
// one that it begins. The casts are needed because tolower is undefined for negative char values.
bool sameQueueName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Decides whether LPT1 means this printer, with one rule for each kind of value. The queue and
// server rules return at once, so only paths reach the comparison at the end.
bool names(const FoundPrinter& printer, std::string_view lpt1, const std::string& realPath) {
    if (lpt1.starts_with(cupsPrefix)) {
        if (printer.source != PrinterSource::CupsQueue) return false;
        const std::string_view queue = lpt1.substr(cupsPrefix.size());
        // "cups:" with nothing after it stands for the default destination, so the mark decides
        // and no name is compared.
        return queue.empty() ? printer.isDefault
                             : sameQueueName(queue, std::string_view(printer.value).substr(cupsPrefix.size()));
    }
    if (lpt1.starts_with(socketPrefix)) {
        std::string server(lpt1);
        // Without a port after the host (an IPv6 address ends with its bracket) it is 9100.
        const std::size_t colon = server.rfind(':');
        const std::size_t bracket = server.rfind(']');
        if (colon < socketPrefix.size() || (bracket != std::string::npos && colon < bracket))
            server += defaultSocketPort;
        return printer.value == server;
    }
    // The path as LPT1 gives it, or where its links lead (a /dev/serial/by-path/ name, say).
    const std::string own = pathNamedBy(printer.value);
    for (const std::string& path : {pathNamedBy(lpt1), realPath}) {
        // An empty path must not be compared: a queue or print server has an empty path of its
        // own, and two empty texts would count as a match.
        if (path.empty()) continue;
        if (path == own || std::find(printer.aliases.begin(), printer.aliases.end(), path) != printer.aliases.end())
            return true;
    }
    return false;
}

// What a path that is none of the printers found is, and what the programs do with it.
std::string pathVerdict(PathFound found) {
    // The switch has no default label, so a compiler can warn when a new kind is not handled;
    // NoPath leaves it for the general answer below.
    switch (found) {
    case PathFound::NoPath: break;
    case PathFound::Nothing:
        return "no printer of that name was found: no such file or directory: the printer got another node than "
               "LPT1 names (a second USB printer, or the same one plugged in again, can be /dev/usb/lp1), or none at "
               "all: set LPT1 to one of the values above";
    case PathFound::RegularFile: return "a file: the bytes are appended to it";
    case PathFound::Fifo: return "a FIFO: the bytes go to the program reading it, and wait while none does";
    case PathFound::Directory: return "a folder, no printer: Device unavailable at the first byte";
    case PathFound::OtherDevice:
        return "a device that is none of the printers found: the bytes are written to it as to a printer";
    case PathFound::Unreadable:
        return "it cannot be looked at (a folder on the way may not be entered): permission denied";
    }
    return "no printer of that name was found";
}

// Looks for the named printer first and explains a miss only afterwards. If several printers
// match, the first in survey order is taken.
std::string verdict(const Host::PrinterSurvey& survey, std::string_view lpt1) {
    const std::string named = "LPT1=" + std::string(lpt1) + ": ";
    const auto found = std::find_if(survey.printers.begin(), survey.printers.end(), [&](const FoundPrinter& printer) {
        return names(printer, lpt1, survey.lpt1RealPath);
    });
    if (found != survey.printers.end()) {
        std::string words = named + "the programs print to the printer listed as " + found->value + ", " +
                            whatItIs(*found, lineSettingsOf(lpt1));
        if (found->hindrances.empty())
            return words + "; " +
                   (found->source == PrinterSource::PrintServer ? "it was announced just now" : "it can print now") +
                   "\n";
        // This branch has at least one hindrance, so canPrintNow returns its "cannot" form. sizeof
        // counts the closing null, hence the minus one: 18 characters are dropped and the causes
        // remain.
        return words +
               "; the first byte sent would fail now: " + canPrintNow(*found).substr(sizeof "cannot print now: " - 1) +
               "\n";
    }
    if (lpt1.starts_with(cupsPrefix)) {
        const std::string_view queue = lpt1.substr(cupsPrefix.size());
        // Must come before the other queue answers: without a list from the server, a missing
        // queue or default proves nothing.
        if (!survey.cupsListed)
            return named +
                   "the CUPS server did not list its queues (see the note above), so the queue is not known here\n";
        if (queue.empty())
            return named +
                   "no default destination on the CUPS server: Device unavailable at the first byte; "
                   "lpstat -d shows the default, lpstat -e the queues\n";
        return named +
               "no such queue on the CUPS server: Device unavailable at the first byte; lpstat -e lists "
               "the queues there are\n";
    }
    if (lpt1.starts_with(socketPrefix))
        return named +
               "a print server that is not announced on the network: the programs connect to it at the "
               "first byte\n";
    return named + pathVerdict(survey.lpt1Path) + "\n";
}

}  // namespace

// Applied to LPT1 and to the values of found printers alike, so both sides of a comparison lose
// the prefix and settings the same way. "serial:/dev/ttyS0?baud=1200" gives "/dev/ttyS0"; without
// a question mark, find returns npos and substr keeps the whole rest.
std::string pathNamedBy(std::string_view lpt1) {
    if (lpt1.starts_with(cupsPrefix) || lpt1.starts_with(socketPrefix)) return "";
    if (lpt1.starts_with(serialPrefix)) {
        lpt1.remove_prefix(serialPrefix.size());
        return std::string(lpt1.substr(0, lpt1.find('?')));
    }
    return std::string(lpt1);
}

std::string text(const Host::PrinterSurvey& survey, const char* lpt1) {
    std::string listing;
    // Printers and notes must precede the verdict, whose words refer to "the values above" and
    // "the note above".
    for (const FoundPrinter& printer : survey.printers) listing += lineOf(printer);
    if (survey.printers.empty()) listing += "No printer found.\n";
    for (const std::string& note : survey.notes) listing += "Note: " + note + "\n";
    if (lpt1 != nullptr && *lpt1 != '\0') listing += verdict(survey, lpt1);
    return listing;
}

std::string listing() {
    const char* lpt1 = Host::environmentValue("LPT1");
    // The null test is needed because a string_view cannot be built from a null pointer. An unset
    // LPT1 still gets a survey, with an empty path.
    const std::string path = lpt1 != nullptr ? pathNamedBy(lpt1) : "";
    return text(Host::surveyPrinters(path), lpt1);
}

}  // namespace PrinterList
