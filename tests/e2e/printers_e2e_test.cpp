// `--printers` of the real programs: on a machine with none of the sources, against the
// tests' private cupsd, against a CUPS server and a message bus that take the connection and
// never answer, with USB printer nodes in a mount namespace of the test's own looked at by an
// unprivileged user, and with a print server announced by an avahi-daemon in a network
// namespace of the test's own.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e_helpers.h"
#include "namespace_script.h"
#include "private_cupsd.h"
#include "program_output.h"
#include "tcp_listener.h"

namespace {

namespace fs = std::filesystem;

// What the whole look-up may take, with room for a loaded machine to start the program.
constexpr long lookUpBoundMilliseconds = 2000;
constexpr long startAllowanceMilliseconds = 300;

// Sources that are not there: no CUPS server, no message bus and so no avahi-daemon.
const std::vector<std::pair<std::string, std::string>> noSources = {
    {"CUPS_SERVER", "/nonexistent/cups.sock"},
    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus.sock"},
};

std::vector<std::pair<std::string, std::string>> with(std::vector<std::pair<std::string, std::string>> environment,
                                                      const std::vector<std::pair<std::string, std::string>>& more) {
    for (const auto& entry : more) {
        std::erase_if(environment, [&](const auto& e) { return e.first == entry.first; });
        environment.push_back(entry);
    }
    return environment;
}

ProgramOutput printers(const char* binary, const std::vector<std::pair<std::string, std::string>>& environment) {
    return runToEnd({binary, "--printers"}, environment);
}

std::string lineStartingWith(const std::string& listing, const std::string& start) {
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        if (line.starts_with(start)) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

TEST(Printers, OnAMachineWithNoneOfTheSourcesEachIsNotedAndTheListEndsAtOnce) {
    for (const char* binary : {KORVANEX_BINARY, BALDRIXO_BINARY}) {
        const ProgramOutput run = printers(binary, with(noSources, {{"LPT1", "/nonexistent/lp9"}}));
        EXPECT_EQ(run.status, 0) << binary << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_LT(run.milliseconds, 1000) << "a look-up with nothing to wait for waited";
        EXPECT_NE(run.out.find("Note: CUPS queues not listed: cannot reach the CUPS server /nonexistent/cups.sock"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Note: print servers on the network not looked for: avahi-daemon"), std::string::npos)
            << run.out;
        // The last line says what the programs would do with LPT1.
        EXPECT_TRUE(
            run.out.ends_with("LPT1=/nonexistent/lp9: no printer of that name was found: no such file or "
                              "directory: the printer got another node than LPT1 names (a second USB printer, "
                              "or the same one plugged in again, can be /dev/usb/lp1), or none at all: set "
                              "LPT1 to one of the values above\n"))
            << run.out;
    }
}

// LPT1 comes from the environment, and a device ID, a queue's words or a service name from a
// printer or a server: control bytes in them reach the terminal as escapes.
TEST(Printers, ControlBytesAreShownAsEscapes) {
    const ProgramOutput run = printers(KORVANEX_BINARY, with(noSources, {{"LPT1",
                                                                          "/dev/\x1b[2J\x9b"
                                                                          "x"}}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_NE(run.out.find("\nLPT1=/dev/\\e[2J\\x9bx: no printer of that name was found"), std::string::npos)
        << run.out;
}

// The shared objects a process maps.
std::set<std::string> mappedLibraries(pid_t pid) {
    std::set<std::string> libraries;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos)
            libraries.insert(line.substr(path));
    }
    return libraries;
}

// What the look-up loads (libcups, Avahi's client library and what they bring) is loaded
// only for --printers: an ordinary run maps the five objects it always did.
TEST(Printers, AnOrdinaryRunMapsNoneOfTheLookUpsLibraries) {
    PtySession s(KORVANEX_BINARY, printerAt(makeCaptureFile()));
    ASSERT_TRUE(s.waitForText("PRESS <RETURN>? "));
    const std::set<std::string> libraries = mappedLibraries(s.pid());
    for (const std::string& library : libraries)
        for (const char* loaded : {"libcups", "libavahi", "libdbus", "libgnutls"})
            EXPECT_EQ(library.find(loaded), std::string::npos) << library;
    if (memoryFiguresMeaningful) {  // a sanitized build maps its run-time libraries too
        std::string names;
        for (const std::string& library : libraries) names += library + "\n";
        EXPECT_EQ(libraries.size(), 5u) << names;
    }
}

TEST(Printers, AnOrdinaryArgumentBesideItIsStillRefused) {
    const ProgramOutput run = runToEnd({KORVANEX_BINARY, "--printers", "extra"}, noSources);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Usage: korvanex [--help] [--version] [--printers]\n");
}

TEST(Printers, CupsQueuesWithTheirStateAndTheDefaultDestination) {
    if (!KORVANEX_HAVE_CUPS) GTEST_SKIP() << "this build has no CUPS support";
    if (!PrivateCupsd::installed()) GTEST_SKIP() << "cupsd is not installed (package cups-daemon)";
    PrivateCupsd cupsd({{"dotmatrix", "socket://127.0.0.1:9", ""},
                        {"held", "socket://127.0.0.1:9", ""},
                        {"closed", "socket://127.0.0.1:9", "Accepting No"}},
                       "dotmatrix");
    cupsd.stopQueue("held");
    const auto environment = with(with(noSources, cupsd.asThisMachine()), {{"CUPS_SERVER", cupsd.socketPath()}});
    ProgramOutput run = printers(KORVANEX_BINARY, with(environment, {{"LPT1", "cups:"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        lineStartingWith(run.out, "cups:dotmatrix  "),
        "cups:dotmatrix  CUPS queue dotmatrix, Local Raw Printer, the default destination (also cups:): can print "
        "now")
        << run.out;
    const std::string held = lineStartingWith(run.out, "cups:held  ");
    EXPECT_TRUE(
        held.starts_with("cups:held  CUPS queue held, Local Raw Printer: cannot print now: Device timeout: the "
                         "queue is stopped: cupsenable held (as its administrator) starts it"))
        << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "cups:closed  "),
              "cups:closed  CUPS queue closed, Local Raw Printer: cannot print now: Device unavailable: the queue does "
              "not accept jobs: "
              "cupsaccept closed (as its administrator) opens it")
        << run.out;
    EXPECT_EQ(run.out.find("Note: CUPS"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "LPT1=cups:: the programs print to the printer listed as cups:dotmatrix, CUPS queue dotmatrix, Local Raw "
        "Printer, the default destination (also cups:); it can print now\n"))
        << run.out;

    run = printers(KORVANEX_BINARY, with(environment, {{"LPT1", "cups:HELD"}}));
    EXPECT_NE(run.out.find("LPT1=cups:HELD: the programs print to the printer listed as cups:held, CUPS queue held, "
                           "Local Raw Printer; the first "
                           "byte sent would fail now: Device timeout: the queue is stopped"),
              std::string::npos)
        << run.out;
    // The default of this user, as the printing finds it, before the server's.
    run = printers(KORVANEX_BINARY, with(environment, {{"LPT1", "cups:"}, {"PRINTER", "HELD"}}));
    EXPECT_NE(run.out.find("cups:held  CUPS queue held, Local Raw Printer, the default destination (also cups:): "
                           "cannot print now"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("LPT1=cups:: the programs print to the printer listed as cups:held"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("cups:dotmatrix  CUPS queue dotmatrix, Local Raw Printer: can print now"), std::string::npos)
        << run.out;
    run = printers(KORVANEX_BINARY, with(environment, {{"LPT1", "cups:nosuch"}}));
    EXPECT_TRUE(
        run.out.ends_with("LPT1=cups:nosuch: no such queue on the CUPS server: Device unavailable at the first "
                          "byte; lpstat -e lists the queues there are\n"))
        << run.out;
}

// A CUPS server that takes the connection and never answers, and a message bus that does
// the same where avahi-daemon is asked for: each is given up on, and the list still comes
// within the bound.
TEST(Printers, SilentSourcesAreGivenUpOnWithinTheBound) {
    TcpListener silentCups(TcpListener::Behaviour::Record);
    const NamespaceScript::Folder folder("kvx-bus");
    const std::string bus = folder.path() + "/bus.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bus.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the queue, never answered

    const auto environment = with(noSources, {{"CUPS_SERVER", "127.0.0.1:" + std::to_string(silentCups.port())},
                                              {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus}});
    const ProgramOutput run = printers(KORVANEX_BINARY, environment);
    ::close(listener);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.milliseconds, lookUpBoundMilliseconds + startAllowanceMilliseconds) << run.out;
    if (KORVANEX_HAVE_CUPS) {
        // In its own words, or, on a machine too loaded for it to say so in time, in the look-up's.
        const std::string note = lineStartingWith(run.out, "Note: CUPS queues not listed: ");
        EXPECT_TRUE(note == "Note: CUPS queues not listed: the CUPS server 127.0.0.1:" +
                                std::to_string(silentCups.port()) + " did not answer within 1500 ms" ||
                    note == "Note: CUPS queues not listed: the CUPS server gave no answer within 1500 ms")
            << run.out;
    }
    EXPECT_NE(run.out.find("Note: print servers on the network not listed: avahi-daemon gave no answer within 1500 ms"),
              std::string::npos)
        << run.out;
}

// USB printer nodes of the usblp driver's numbers, in a /dev of the test's own, with no
// printer behind them (no driver device in sysfs), looked at by user nobody: one anybody
// may write to, one of group lp, which nobody is not in, and one of group dialout, which the
// group database (also the test's own) lists nobody in although this login does not have it.
TEST(Printers, UsbNodesWithNoPrinterAndNoPermissionAsAnUnprivilegedUser) {
    for (const char* node : {"lp0", "lp1", "lp2"})
        if (fs::exists(std::string("/sys/class/usbmisc/") + node))
            GTEST_SKIP() << "this machine has a USB printer at /dev/usb/" << node;
    const NamespaceScript::Folder folder("kvx-dev");
    fs::copy_file(KORVANEX_BINARY, folder.path() + "/korvanex");
    {
        std::ifstream in("/etc/group");
        std::ofstream out(folder.path() + "/group");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("dialout:")) line += line.ends_with(":") ? "nobody" : ",nobody";
            out << line << "\n";
        }
    }
    const ProgramOutput run = NamespaceScript::run(
        "--mount",
        "mount -t tmpfs -o mode=0755 tmpfs /dev || fail 'cannot mount a /dev of its own'\n"
        "mknod -m 0666 /dev/null c 1 3 && mkdir -m 0755 /dev/usb || fail 'cannot make device nodes'\n"
        "mknod -m 0666 /dev/usb/lp0 c 180 0 && mknod -m 0660 /dev/usb/lp1 c 180 1 &&\n"
        "  mknod -m 0660 /dev/usb/lp2 c 180 2 || fail 'cannot make device nodes'\n"
        "chgrp lp /dev/usb/lp1 && chgrp dialout /dev/usb/lp2 || fail 'no groups lp and dialout'\n"
        "mount --bind " +
            folder.path() +
            "/group /etc/group || fail 'cannot put a group database in place'\n"
            "export CUPS_SERVER=/nonexistent/cups.sock DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent "
            "LPT1=/dev/usb/lp1\n"
            "exec setpriv --reuid=nobody --regid=nogroup --clear-groups " +
            folder.path() + "/korvanex --printers\n");
    if (run.status == NamespaceScript::cannot || (run.status != 0 && run.out.empty()))
        GTEST_SKIP() << "no mount namespace with device nodes here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string unplugged =
        "no such device or address: the device is there, but no printer answers behind it: the printer is switched "
        "off or unplugged: switch it on, check its cable";
    EXPECT_EQ(lineStartingWith(run.out, "/dev/usb/lp0  "), "/dev/usb/lp0  USB printer: cannot print now: " + unplugged)
        << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "/dev/usb/lp1  "),
              "/dev/usb/lp1  USB printer: cannot print now: permission denied: the device belongs to group lp, and "
              "you are not in it: sudo adduser \"$USER\" lp, then log out and in again: a new group counts only from "
              "the next login; and " +
                  unplugged)
        << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "/dev/usb/lp2  "),
              "/dev/usb/lp2  USB printer: cannot print now: permission denied: you are in group dialout, but not yet "
              "in this login: log out and in again (id -nG lists the groups in effect); and " +
                  unplugged)
        << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "LPT1=/dev/usb/lp1: the programs print to the printer listed as /dev/usb/lp1, USB printer; the first byte sent "
        "would fail now: "
        "permission denied: the device belongs to group lp, and you are not in it: sudo adduser \"$USER\" lp, then "
        "log out and in again: a new group counts only from the next login; and " +
        unplugged + "\n"))
        << run.out;
}

// A fixture tree of /dev and /sys with one of each, mounted over the machine's own in a
// mount namespace: what the real program reads there, down to the USB printer's device ID
// in sysfs, and the serial adapter by its stable name.
TEST(Printers, OneOfEachInAFixtureTreeOverDevAndSys) {
    const NamespaceScript::Folder tree("kvx-tree");
    const std::string root = tree.path();
    const auto file = [&](const std::string& relative, const std::string& text = "") {
        fs::create_directories(fs::path(root + "/" + relative).parent_path());
        std::ofstream(root + "/" + relative) << text;
    };
    file("dev/null");
    file("dev/usb/lp0");
    file("sys/class/usbmisc/lp0/device/ieee1284_id", "MFG:Acme;CMD:ESC;MDL:Dotwriter 9;CLS:PRINTER;");
    file("dev/lp0");
    fs::create_directories(root + "/sys/class/printer/lp0");
    file("dev/ttyUSB0");
    fs::create_directories(root + "/sys/class/tty/ttyUSB0");
    fs::create_directories(root + "/dev/serial/by-id");
    fs::create_symlink("../../ttyUSB0", root + "/dev/serial/by-id/usb-Acme_Serial_Adapter_A1B2-if00-port0");
    file("dev/ttyS0");
    file("sys/class/tty/ttyS0/type", "4\n");
    file("sys/class/tty/ttyS0/port", "0x000002F8\n");
    file("dev/ttyS1");
    file("sys/class/tty/ttyS1/type", "0\n");
    // Whatever is opened for writing, or written, in the tree's /dev shows here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* folder : {"/dev", "/dev/usb"})
        ASSERT_GE(::inotify_add_watch(watch, (root + folder).c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    const ProgramOutput run = NamespaceScript::run(
        "--mount", "mount --bind " + root + "/dev /dev && mount --bind " + root +
                       "/sys /sys || fail 'cannot mount the tree'\n"
                       "chmod 0666 /dev/null; chmod 0660 /dev/usb/lp0 /dev/lp0 /dev/ttyUSB0 /dev/ttyS0\n"
                       "export CUPS_SERVER=/nonexistent/cups.sock DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent\n"
                       "LPT1=serial:/dev/ttyUSB0?baud=19200 exec " KORVANEX_BINARY " --printers\n");
    if (run.status == NamespaceScript::cannot || (run.status != 0 && run.out.empty()))
        GTEST_SKIP() << "no mount namespace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a node was opened for writing";
    ::close(watch);
    const std::string serial =
        "serial:/dev/serial/by-id/usb-Acme_Serial_Adapter_A1B2-if00-port0  USB serial adapter, now /dev/ttyUSB0, at "
        "9600 baud, 8 bits, no parity, XON/XOFF (?baud=N+... sets others)";
    EXPECT_EQ(run.out,
              "/dev/usb/lp0  USB printer Acme Dotwriter 9: can print now\n"
              "/dev/lp0  parallel port: can print now\n" +
                  serial +
                  ": can print now\n"
                  "serial:/dev/ttyS0  built-in serial port, I/O port 0x2F8, at 9600 baud, 8 bits, no parity, XON/XOFF "
                  "(?baud=N+... sets others): can print now\n"
                  "Note: CUPS queues not listed: cannot reach the CUPS server /nonexistent/cups.sock: none runs there, "
                  "or it takes no connection\n"
                  "Note: print servers on the network not looked for: avahi-daemon is not running\n"
                  "LPT1=serial:/dev/ttyUSB0?baud=19200: the programs print to the printer listed as "
                  "serial:/dev/serial/by-id/usb-Acme_Serial_Adapter_A1B2-if00-port0, USB serial adapter, now "
                  "/dev/ttyUSB0, with the settings LPT1 gives (baud=19200), the others as by default; it can print "
                  "now\n");
}

// An avahi-daemon of the test's own, on a message bus of its own, in a network namespace
// whose one link (a veth pair) it announces a raw print server on.
TEST(Printers, APrintServerAnnouncedOverDnsSd) {
    const NamespaceScript::Folder folder("kvx-avahi");
    const ProgramOutput run = NamespaceScript::run(
        "--net --mount", NamespaceScript::avahiWithAPrintServer(folder.path(), 9101) +
                             "CUPS_SERVER=/nonexistent/cups.sock LPT1=socket://10.77.0.1:9101 " KORVANEX_BINARY
                             " --printers\n");
    if (run.status == NamespaceScript::cannot || (run.status != 0 && run.out.empty()))
        GTEST_SKIP() << "no avahi-daemon in a network namespace here: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lineStartingWith(run.out, "socket://"),
              "socket://10.77.0.1:9101  print server Dot Matrix Test (kvxprinthost.local): announced on the network "
              "just now; the programs connect to it at the first byte")
        << run.out;
    EXPECT_EQ(run.out.find("Note: print servers"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(
        "LPT1=socket://10.77.0.1:9101: the programs print to the printer listed as socket://10.77.0.1:9101, print "
        "server Dot Matrix Test (kvxprinthost.local); it was announced just now\n"))
        << run.out;
}

}  // namespace
