// The --printers listing over the simulated host: the line of each printer found, the
// notes, and what the programs would do with LPT1.
#include <gtest/gtest.h>

#include <string>

#include "printer_list.h"
#include "sim_host.h"

namespace {

using Host::FoundPrinter;
using Host::PathFound;
using Host::PrinterHindrance;
using Host::PrinterSource;

// An empty model leaves just "USB printer" in the listing. The group matters for the two
// permission hindrances, whose advice names it, so a printer without them can leave it empty.
FoundPrinter usb(const std::string& node, const std::string& model, std::vector<PrinterHindrance> hindrances = {},
                 const std::string& group = "") {
    FoundPrinter p;
    p.source = PrinterSource::UsbPrinter;
    p.value = node;
    p.description = model;
    p.hindrances = std::move(hindrances);
    p.group = group;
    return p;
}

// The value is the by-id name, which the listing puts first, while the alias is the node shown
// after "now". LPT1 may give either one, and both must lead to this entry.
FoundPrinter adapter() {
    FoundPrinter p;
    p.source = PrinterSource::SerialPort;
    p.value = "serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0";
    p.description = "USB serial adapter";
    p.aliases = {"/dev/ttyUSB0"};
    return p;
}

// The value carries the "cups:" prefix because the listing shows a printer in the form LPT1 takes.
// Non-empty server words appear once, in brackets after the last cause, however many hindrances
// there are.
FoundPrinter queue(const std::string& name, bool isDefault, std::vector<PrinterHindrance> hindrances = {},
                   const std::string& says = "") {
    FoundPrinter p;
    p.source = PrinterSource::CupsQueue;
    p.value = "cups:" + name;
    p.description = name;
    p.isDefault = isDefault;
    p.hindrances = std::move(hindrances);
    p.serverWords = says;
    return p;
}

// The port is part of the value, and an LPT1 value without a port must still match it, so 9100
// serves as the default there. An announced server is never listed as "can print now", since the
// programs connect at the first byte.
FoundPrinter server() {
    FoundPrinter p;
    p.source = PrinterSource::PrintServer;
    p.value = "socket://10.0.0.7:9100";
    p.description = "Back office (printsrv.local)";
    return p;
}

// This is the text of NothingBehind. It starts in lower case and has no end mark because it also
// has to fit behind "; and " when it is the second cause of a printer.
const std::string unplugged =
    "no such device or address: the device is there, but no printer answers behind it: the printer is switched off "
    "or unplugged: switch it on, check its cable";

TEST(PrinterList, ALineForEachPrinterInTheWordsOfTheCauses) {
    Host::PrinterSurvey survey;
    // The lines come out in the order of this vector. Several hindrances of one printer are joined
    // by "; and " in the order given: /dev/usb/lp1 shows the group advice first and the unplugged
    // text second.
    survey.printers = {
        usb("/dev/usb/lp0", "Acme Dotwriter 9"),
        usb("/dev/usb/lp1", "", {PrinterHindrance::NotInGroup, PrinterHindrance::NothingBehind}, "lp"),
        usb("/dev/usb/lp2", "Acme DW-24", {PrinterHindrance::GroupNotInEffect}, "lp"),
        adapter(),
        queue("dotmatrix", true),
        queue("held", false, {PrinterHindrance::QueueStopped, PrinterHindrance::QueueOffline}, "Paused"),
        queue("empty", false, {PrinterHindrance::QueueOutOfPaper}),
        server(),
    };
    survey.notes = {"print servers on the network: the search failed"};
    // A null LPT1 stands for a variable that is not set: the listing then ends with the notes and
    // has no "LPT1=" line.
    EXPECT_EQ(
        PrinterList::text(survey, nullptr),
        "/dev/usb/lp0  USB printer Acme Dotwriter 9: can print now\n"
        "/dev/usb/lp1  USB printer: cannot print now: permission denied: the device belongs to group lp, and you "
        "are not in it: sudo adduser \"$USER\" lp, then log out and in again: a new group counts only from the "
        "next login; and " +
            unplugged +
            "\n"
            "/dev/usb/lp2  USB printer Acme DW-24: cannot print now: permission denied: you are in group lp, but not "
            "yet in this login: log out and in again (id -nG lists the groups in effect)\n"
            "serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0  USB serial adapter, now /dev/ttyUSB0, at 9600 "
            "baud, 8 bits, no parity, XON/XOFF (?baud=N+... sets others): can print now\n"
            "cups:dotmatrix  CUPS queue dotmatrix, the default destination (also cups:): can print now\n"
            "cups:held  CUPS queue held: cannot print now: Device timeout: the queue is stopped: cupsenable held (as "
            "its administrator) starts it; and Device timeout: the printer of the queue is off line: put it on line "
            "(the server says: Paused)\n"
            "cups:empty  CUPS queue empty: cannot print now: Out of paper: the printer of the queue is out of "
            "paper: load paper\n"
            "socket://10.0.0.7:9100  print server Back office (printsrv.local): announced on the network just now; "
            "the programs connect to it at the first byte\n"
            "Note: print servers on the network: the search failed\n");
}

TEST(PrinterList, NothingFound) {
    Host::PrinterSurvey survey;
    survey.notes = {"CUPS queues not listed: this build has no CUPS support"};
    // An empty LPT1 counts like an unset one and adds no line of its own. The notes still follow
    // when there is no printer to list, since they may give the reason.
    EXPECT_EQ(PrinterList::text(survey, ""),
              "No printer found.\nNote: CUPS queues not listed: this build has no CUPS support\n");
}

// With LPT1 set the list ends with the entry it names, however it names it.
TEST(PrinterList, TheEntryLpt1Names) {
    Host::PrinterSurvey survey;
    // The queue "other" stands before the default one, so "cups:" must be resolved by the default
    // mark and not by position. The mixed case of "DotMatrix" lets the cases below show that queue
    // names match whatever their case, while the answer keeps the spelling of the server.
    survey.printers = {usb("/dev/usb/lp1", "", {PrinterHindrance::NothingBehind}), adapter(), queue("other", false),
                       queue("DotMatrix", true), server()};
    survey.cupsListed = true;
    // The second string is the beginning of the expected words, so a case can stop where the rest
    // is covered elsewhere. The serial adapter is reached by its alias, by its alias with settings
    // and by its by-id name. For "serial:/dev/ttyUSB0?baud=19200+flow=hard" the part before the
    // question mark finds the entry, and the part after it is repeated in the answer as the
    // settings LPT1 gives.
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/usb/lp1",
         "the programs print to the printer listed as /dev/usb/lp1, USB printer; the first byte sent would fail now: "},
        // A plain path writes with the line's settings; a serial: value sets them.
        {"/dev/ttyUSB0",
         "the programs print to the printer listed as serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0, USB "
         "serial adapter, now /dev/ttyUSB0, with the line's settings as they are (a serial: value sets them); it can "
         "print now\n"},
        {"serial:/dev/ttyUSB0?baud=19200+flow=hard",
         "the programs print to the printer listed as serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0, USB "
         "serial adapter, now /dev/ttyUSB0, with the settings LPT1 gives (baud=19200+flow=hard), the others as by "
         "default; it can print now\n"},
        {"serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0",
         "the programs print to the printer listed as serial:/dev/serial/by-id/"},
        {"cups:",
         "the programs print to the printer listed as cups:DotMatrix, CUPS queue DotMatrix, the default destination"},
        {"cups:dotmatrix", "the programs print to the printer listed as cups:DotMatrix, CUPS queue DotMatrix"},
        {"cups:OTHER", "the programs print to the printer listed as cups:other, CUPS queue other; it can print now"},
        {"socket://10.0.0.7",
         "the programs print to the printer listed as socket://10.0.0.7:9100, print server Back office"},
        {"socket://10.0.0.7:9100", "the programs print to the printer listed as socket://10.0.0.7:9100"},
    };
    for (const auto& [lpt1, words] : cases) {
        const std::string listing = PrinterList::text(survey, lpt1);
        // The listing ends with a line end at size() - 1. Searching back from size() - 2 skips
        // that one and finds the end of the line before, so last + 1 is where the last line
        // starts.
        const std::size_t last = listing.rfind('\n', listing.size() - 2);
        // The value is repeated exactly as LPT1 has it, prefix and settings included, even when
        // the entry is listed under another name.
        EXPECT_TRUE(listing.substr(last + 1).starts_with(std::string("LPT1=") + lpt1 + ": " + words)) << lpt1 << "\n"
                                                                                                      << listing;
    }
}

// A link to a printer's node (a /dev/serial/by-path/ name, a udev rule's own) names it.
TEST(PrinterList, ALinkToAPrintersNodeNamesIt) {
    // Neither LPT1 value below equals the value or an alias of a printer, so a match can come only
    // from the real path the host reports for it.
    Host::PrinterSurvey survey;
    survey.printers = {usb("/dev/usb/lp0", "Acme"), adapter()};
    survey.lpt1Path = PathFound::OtherDevice;
    survey.lpt1RealPath = "/dev/ttyUSB0";
    // The real path meets the alias of the adapter, not its value. Because LPT1 has the "serial:"
    // prefix but no settings, the answer names the default line settings; a plain path would leave
    // the line as it is.
    EXPECT_TRUE(PrinterList::text(survey, "serial:/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")
                    .ends_with(": the programs print to the printer listed as "
                               "serial:/dev/serial/by-id/usb-Acme_Adapter-if00-port0, USB "
                               "serial adapter, now /dev/ttyUSB0, at 9600 baud, 8 bits, no parity, XON/XOFF "
                               "(?baud=N+... sets others); it can print now\n"));
    // Now the real path equals the value of the USB printer itself. The answer names the printer
    // by its listed node, while "LPT1=" keeps the link name.
    survey.lpt1RealPath = "/dev/usb/lp0";
    EXPECT_TRUE(PrinterList::text(survey, "/dev/acme-printer")
                    .ends_with("LPT1=/dev/acme-printer: the programs print to the printer listed as /dev/usb/lp0, USB "
                               "printer Acme; it can "
                               "print now\n"));
}

TEST(PrinterList, AValueThatNamesNoneOfThem) {
    // The path field is what the host found at the path LPT1 names; it is NoPath for CUPS queues
    // and print servers, which have none. The words are again just the beginning of the answer,
    // and they depend on the path's kind, on the form of the value and on whether CUPS listed its
    // queues.
    const struct {
        const char* lpt1;
        PathFound path;
        bool cupsListed;
        const char* words;
    } cases[] = {
        {"/dev/usb/lp4", PathFound::Nothing, true,
         "no printer of that name was found: no such file or directory: the printer got another node than LPT1 names"},
        {"page.prn", PathFound::RegularFile, true, "a file: the bytes are appended to it"},
        {"/tmp/fifo", PathFound::Fifo, true, "a FIFO: the bytes go to the program reading it"},
        {"/tmp", PathFound::Directory, true, "a folder, no printer: Device unavailable at the first byte"},
        {"/dev/null", PathFound::OtherDevice, true, "a device that is none of the printers found"},
        {"serial:/dev/ttyUSB9?baud=300", PathFound::Nothing, true, "no printer of that name was found"},
        {"cups:nosuch", PathFound::NoPath, true,
         "no such queue on the CUPS server: Device unavailable at the first byte; lpstat -e lists the queues"},
        {"cups:", PathFound::NoPath, true, "no default destination on the CUPS server"},
        {"cups:any", PathFound::NoPath, false, "the CUPS server did not list its queues (see the note above)"},
        {"socket://10.0.0.8", PathFound::NoPath, true,
         "a print server that is not announced on the network: the programs connect to it at the first byte"},
        {"socket://10.0.0.7:9101", PathFound::NoPath, true, "a print server that is not announced"},
        {"socket://[fe80::7%eth0]", PathFound::NoPath, true, "a print server that is not announced"},
    };
    for (const auto& c : cases) {
        Host::PrinterSurvey survey;
        survey.printers = {adapter(), queue("other", false), server()};
        survey.lpt1Path = c.path;
        // A queue that is not found means "no such queue" only if the server did list its queues.
        // Otherwise nothing can be said about it, and the answer points to the note instead.
        survey.cupsListed = c.cupsListed;
        const std::string listing = PrinterList::text(survey, c.lpt1);
        // The leading line end ties the match to the start of a line. It can be required because
        // the three printers put lines before this one.
        EXPECT_NE(listing.find(std::string("\nLPT1=") + c.lpt1 + ": " + c.words), std::string::npos) << c.lpt1 << "\n"
                                                                                                     << listing;
    }
}

// The host is asked about the path LPT1 names, without a serial line's settings; about none
// for a CUPS queue or a print server.
TEST(PrinterList, TheHostIsAskedAboutThePathLpt1Names) {
    SimHost::reset();
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/usb/lp0", "/dev/usb/lp0"},    {"serial:/dev/ttyS0?baud=19200+flow=hard", "/dev/ttyS0"},
        {"serial:/dev/ttyS1", "/dev/ttyS1"}, {"cups:dotmatrix", ""},
        {"socket://printsrv", ""},
    };
    for (const auto& [lpt1, path] : cases) {
        SimHost::environment["LPT1"] = lpt1;
        // The marker tells two outcomes apart: the host asked with an empty path, as expected for
        // a CUPS queue or a print server, and the host not asked at all. An empty start value
        // would let both pass.
        SimHost::surveyedPath = "not asked";
        PrinterList::listing();
        EXPECT_EQ(SimHost::surveyedPath, path) << lpt1;
    }
    // Without LPT1 the host is still surveyed, with an empty path, and the listing has no "LPT1="
    // line. The comparison of the whole text below would show one.
    SimHost::environment.erase("LPT1");
    SimHost::survey.printers = {usb("/dev/usb/lp0", "Acme")};
    EXPECT_EQ(PrinterList::listing(), "/dev/usb/lp0  USB printer Acme: can print now\n");
    EXPECT_EQ(SimHost::surveyedPath, "");
}

}  // namespace
