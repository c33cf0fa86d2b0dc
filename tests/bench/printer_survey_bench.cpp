// How long `korvanex --printers` takes, with each source there and answering, missing, or
// taking the connection and never answering: a CUPS server that accepts and never answers,
// a message bus that never answers, and an avahi-daemon stopped (SIGSTOP) on a live bus in
// a network namespace of its own (root only). Each figure is the slowest of five runs, with
// the notes the last run gave.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "namespace_script.h"
#include "private_cupsd.h"
#include "program_output.h"
#include "tcp_listener.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// An odd count makes the middle entry of the sorted times a true median. The shell script below
// takes its count from here too.
constexpr int runs = 5;

// Returns an empty string when the listing has no notes, so the figure then stands alone.
std::string notesOf(const std::string& listing) {
    std::string notes;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Note: ")) notes += "    " + line + "\n";
    return notes;
}

// Takes the times by value because it sorts them, and needs at least one. Of 40, 10, 30, 20 and 50
// ms it prints median 30 (index 2) and slowest 50.
void report(const char* what, std::vector<long> times, const std::string& lastListing) {
    std::sort(times.begin(), times.end());
    std::printf("%-62s median %5ld ms, slowest %5ld ms\n%s", what, times[times.size() / 2], times.back(),
                notesOf(lastListing).c_str());
}

// Each run overwrites the listing, so the notes shown belong to the last run only.
void measure(const char* what, const Environment& environment) {
    std::vector<long> times;
    std::string listing;
    for (int i = 0; i < runs; ++i) {
        const ProgramOutput run = runToEnd({KORVANEX_BINARY, "--printers"}, environment);
        times.push_back(run.milliseconds);
        listing = run.out;
    }
    report(what, times, listing);
}

// A unix socket that listens and never accepts: the connection waits in its queue.
class SilentBus {
public:
    SilentBus() : folder_("kvx-bench-bus") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy leaves its last byte alone, so the path stays
        // terminated.
        path().copy(address.sun_path, sizeof address.sun_path - 1);
        // The kernel completes a client's connect while it waits in the queue, so the client gets
        // a connection and then silence. Nothing empties the queue: the runs of both measurements
        // on this bus share its 16 places.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path());
    }
    ~SilentBus() { ::close(fd_); }
    std::string path() const { return folder_.path() + "/bus.sock"; }

private:
    // Declared before the socket because the constructor binds inside this folder; it is destroyed
    // only after the destructor has closed the socket.
    NamespaceScript::Folder folder_;
    int fd_ = -1;
};

}  // namespace

int main() {
    // Points both sources at paths that should not exist, so the machine's own CUPS server and bus
    // stay out of the figure.
    const Environment nothing = {{"CUPS_SERVER", "/nonexistent/cups.sock"},
                                 {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus.sock"}};
    std::printf("korvanex --printers, %d runs each\n", runs);
    measure("no CUPS server, no message bus", nothing);

    if (PrivateCupsd::installed()) {
        PrivateCupsd cupsd({{"dotmatrix", "socket://127.0.0.1:9", ""}, {"held", "socket://127.0.0.1:9", ""}},
                           "dotmatrix");
        // Gives the listing a stopped queue beside a running one.
        cupsd.stopQueue("held");
        Environment environment = cupsd.asThisMachine();
        environment.emplace_back("CUPS_SERVER", cupsd.socketPath());
        environment.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus.sock");
        measure("the private cupsd answering, two queues", environment);
    }

    TcpListener silentCups(TcpListener::Behaviour::Record);
    const std::string cupsServer = "127.0.0.1:" + std::to_string(silentCups.port());
    measure("a CUPS server that accepts and never answers",
            {{"CUPS_SERVER", cupsServer}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus.sock"}});

    SilentBus bus;
    measure("a message bus that never answers (no avahi-daemon reply)",
            {{"CUPS_SERVER", "/nonexistent/cups.sock"}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus.path()}});
    // Set against the two figures before it, this shows whether the two waits add up or overlap.
    measure("both at once", {{"CUPS_SERVER", cupsServer}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + bus.path()}});

    // The same avahi-daemon answering, then stopped, in one namespace.
    const NamespaceScript::Folder folder("kvx-bench-avahi");
    // The shell function prints one "answering 12" line per run, the nanosecond difference divided
    // down to whole milliseconds, then the last listing with "answering listing " before each
    // line. The order matters: the daemon is stopped and never resumed, so the answering runs must
    // come first. $avahi has to be set by the first part of the script.
    std::string script = NamespaceScript::avahiWithAPrintServer(folder.path(), 9100) +
                         "export CUPS_SERVER=/nonexistent/cups.sock\n"
                         "each() { for i in $(seq " +
                         std::to_string(runs) +
                         "); do\n"
                         "  s=$(date +%s%N); " KORVANEX_BINARY " --printers >" +
                         folder.path() +
                         "/last; e=$(date +%s%N)\n"
                         "  echo \"$1 $(( (e - s) / 1000000 ))\"; done; sed \"s/^/$1 listing /\" " +
                         folder.path() +
                         "/last; }\n"
                         "each answering\n"
                         "kill -STOP $avahi\n"
                         "each stopped\n";
    const ProgramOutput run = NamespaceScript::run("--net --mount", script);
    // Without the namespace this figure is skipped, but the ones already printed stand, so the
    // exit status stays 0.
    if (run.status != 0) {
        std::printf("%-62s not measured: %s\n", "avahi-daemon in a network namespace", run.err.c_str());
        return 0;
    }
    for (const char* state : {"answering", "stopped"}) {
        std::vector<long> times;
        std::string listing;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const std::string prefix = std::string(state) + " ";
            if (!line.starts_with(prefix)) continue;
            const std::string rest = line.substr(prefix.size());
            // Listing lines must be sorted out first, since std::stol throws on text that does not
            // start with a number.
            if (rest.starts_with("listing ")) listing += rest.substr(8) + "\n";
            else times.push_back(std::stol(rest));
        }
        report(std::string(state) == "answering" ? "avahi-daemon answering, one print server announced"
                                                 : "avahi-daemon stopped (SIGSTOP) on a live message bus",
               times, listing);
    }
}
