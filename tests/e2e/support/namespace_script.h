// Shell scripts run in namespaces of their own (unshare), for tests that need a /dev, a
// network or an avahi-daemon of their own. A script exits with status 77 and says why on
// standard error when the machine cannot give what it needs, so that the test can skip.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "program_output.h"
#include "system_tool.h"

namespace NamespaceScript {

constexpr int cannot = 77;

// A folder under /tmp that every user may read, removed with everything in it at the end.
class Folder {
public:
    explicit Folder(const char* name) {
        std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        namespace fs = std::filesystem;
        fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The start of every script: `fail WHY` ends it as one the machine cannot run.
inline const char* const prelude =
    "fail() { echo \"$1\" >&2; exit 77; }\n"
    "[ \"$(id -u)\" = 0 ] || fail 'needs root'\n"
    "mount --make-rprivate / || fail 'cannot make the mounts private'\n";

// Runs the script with /bin/sh under `unshare OPTIONS`.
inline ProgramOutput run(const std::string& unshareOptions, const std::string& script) {
    Folder folder("kvx-ns");
    std::ofstream(folder.path() + "/script") << prelude << script;
    return runToEnd({"/bin/sh", "-c", "exec unshare " + unshareOptions + " /bin/sh " + folder.path() + "/script"});
}

// The part of a script that starts a message bus and an avahi-daemon of its own, on a veth
// link of a network namespace (unshare --net --mount), announcing a raw print server named
// "Dot Matrix Test" at 10.77.0.1:PORT as host kvxprinthost.local. The configuration goes in
// `folder`; afterwards $avahi and $bus are the daemons' process ids, and
// DBUS_SYSTEM_BUS_ADDRESS names the bus for the programs.
inline std::string avahiWithAPrintServer(const std::string& folder, int port) {
    std::ofstream(folder + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << folder
        << "/bus.sock</listen>\n"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(folder + "/avahi.conf")
        << "[server]\nhost-name=kvxprinthost\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=kvx0\nenable-dbus=yes\n"
           "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    std::filesystem::create_directory(folder + "/services");
    std::ofstream(folder + "/services/dotmatrix.service")
        << "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
           "<service-group><name>Dot Matrix Test</name><service><type>_pdl-datastream._tcp</type>"
           "<port>"
        << port << "</port></service></service-group>\n";
    const std::string log = folder + "/avahi.log";
    const std::string avahiDaemon = systemTool("avahi-daemon");
    return "[ -x " + avahiDaemon + " ] && [ -x " + systemTool("dbus-daemon") +
           " ] ||\n"
           "  fail 'avahi-daemon or dbus-daemon is not installed (packages avahi-daemon, dbus)'\n"
           "ip link set lo up && ip link add kvx0 type veth peer name kvx1 && ip link set kvx0 up &&\n"
           "  ip link set kvx1 up && ip addr add 10.77.0.1/24 dev kvx0 || fail 'cannot make a link'\n"
           "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon /run/dbus || fail 'cannot mount a /run of its "
           "own'\n"
           "mkdir -p /etc/avahi/services 2>/dev/null; mount --bind " +
           folder +
           "/services /etc/avahi/services ||\n"
           "  fail 'cannot put the service file in place'\n"
           "bus=$(dbus-daemon --config-file=" +
           folder +
           "/bus.conf --fork --nopidfile --print-pid) ||\n"
           "  fail 'dbus-daemon does not start'\n"
           "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=" +
           folder + "/bus.sock\n" + avahiDaemon + " -f " + folder +
           "/avahi.conf --no-drop-root --no-chroot --no-rlimits >" + log +
           " 2>&1 &\n"
           "avahi=$!\n"
           "trap 'kill -CONT $avahi 2>/dev/null; kill $avahi $bus 2>/dev/null; wait $avahi 2>/dev/null' EXIT\n"
           "i=0\n"
           "until grep -q 'successfully established' " +
           log +
           "; do\n"
           "  i=$((i+1)); [ $i -le 100 ] || fail \"avahi-daemon did not announce: $(cat " +
           log +
           ")\"\n"
           "  kill -0 $avahi 2>/dev/null || fail \"avahi-daemon ended: $(cat " +
           log +
           ")\"\n"
           "  sleep 0.1\n"
           "done\n";
}

}  // namespace NamespaceScript
