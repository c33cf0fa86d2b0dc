// The device scan over fixture trees of /dev and /sys: which nodes are printers, what they
// are, their stable names, and what keeps a user from printing to them.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_scan.h"

namespace {

namespace fs = std::filesystem;
using Host::FoundPrinter;
using Host::PrinterHindrance;
using Host::PrinterSource;

class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/device_scan_test.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // A file with the text, and the folders on its way; mode 0660, as a printer's node has.
    void file(const std::string& relative, const std::string& text = "") const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative)) << text;
        ::chmod(path(relative).c_str(), 0660);
    }
    void folder(const std::string& relative) const { fs::create_directories(path(relative)); }
    void link(const std::string& relative, const std::string& target) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        fs::create_symlink(target, path(relative));
    }

private:
    std::string root_;
};

// An identity for whom every node of the fixture is writable through its group.
DeviceScan::Identity memberOfTheFilesGroup() {
    DeviceScan::Identity identity;
    identity.user = ::getuid() == 0 ? 1000 : ::getuid() + 1;
    identity.groupsInEffect = {::getgid()};
    identity.groupsOfUser = {::getgid()};
    return identity;
}

struct Seen {
    PrinterSource source;
    std::string value;
    std::string description;
    std::vector<std::string> aliases;
    std::vector<PrinterHindrance> hindrances;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    out << static_cast<int>(seen.source) << " " << seen.value << " [" << seen.description << "]";
    for (const auto& alias : seen.aliases) out << " alias " << alias;
    for (const auto hindrance : seen.hindrances) out << " hindrance " << static_cast<int>(hindrance);
    return out;
}

std::vector<Seen> seen(const std::vector<FoundPrinter>& printers) {
    std::vector<Seen> result;
    for (const FoundPrinter& p : printers)
        result.push_back({p.source, p.value, p.description, p.aliases, p.hindrances});
    return result;
}

TEST(DeviceScan, OneOfEachKindWithItsValueDescriptionAndStableName) {
    Fixture tree;
    tree.file("dev/usb/lp0");
    tree.file("sys/class/usbmisc/lp0/device/ieee1284_id", "MFG:Acme;CMD:ESC;MDL:Dotwriter 9;CLS:PRINTER;");
    tree.file("dev/usb/lp1");
    tree.folder("sys/class/usbmisc/lp1/device");  // a printer that gives no device ID
    tree.file("dev/usb/lp3");                     // a node left behind: no driver device
    tree.file("dev/usb/lp");                      // no number: not a printer's node
    tree.file("dev/lp0");
    tree.folder("sys/class/printer/lp0");
    tree.file("dev/ttyUSB0");
    tree.folder("sys/class/tty/ttyUSB0");
    tree.link("dev/serial/by-id/usb-Acme_Serial_Adapter_A1B2-if00-port0", "../../ttyUSB0");
    tree.file("dev/ttyACM0");
    tree.folder("sys/class/tty/ttyACM0");
    tree.file("dev/ttyS0");
    tree.file("sys/class/tty/ttyS0/type", "4\n");
    tree.file("sys/class/tty/ttyS0/port", "0x000003F8\n");
    tree.file("dev/ttyS1");  // a port whose UART the kernel did not find
    tree.file("sys/class/tty/ttyS1/type", "0\n");
    tree.file("dev/ttyS2");  // and one it knows nothing of
    tree.file("dev/ttySX");

    const std::vector<Seen> expected = {
        {PrinterSource::UsbPrinter, "/dev/usb/lp0", "Acme Dotwriter 9", {}, {}},
        {PrinterSource::UsbPrinter, "/dev/usb/lp1", "(it gives no device ID)", {}, {}},
        {PrinterSource::UsbPrinter, "/dev/usb/lp3", "", {}, {PrinterHindrance::NothingBehind}},
        {PrinterSource::ParallelPort, "/dev/lp0", "", {}, {}},
        {PrinterSource::SerialPort,
         "serial:/dev/serial/by-id/usb-Acme_Serial_Adapter_A1B2-if00-port0",
         "USB serial adapter",
         {"/dev/ttyUSB0"},
         {}},
        {PrinterSource::SerialPort, "serial:/dev/ttyACM0", "USB serial device (modem class)", {}, {}},
        {PrinterSource::SerialPort, "serial:/dev/ttyS0", "built-in serial port, I/O port 0x3F8", {}, {}},
    };
    EXPECT_EQ(seen(DeviceScan::scan(tree.root(), memberOfTheFilesGroup())), expected);
}

TEST(DeviceScan, WithoutSysfsNoNodeIsSaidToHaveNoPrinterBehindIt) {
    Fixture tree;
    tree.file("dev/usb/lp0");
    tree.file("dev/ttyUSB0");
    const std::vector<Seen> expected = {
        {PrinterSource::UsbPrinter, "/dev/usb/lp0", "(it gives no device ID)", {}, {}},
        {PrinterSource::SerialPort, "serial:/dev/ttyUSB0", "USB serial adapter", {}, {}},
    };
    EXPECT_EQ(seen(DeviceScan::scan(tree.root(), memberOfTheFilesGroup())), expected);
}

TEST(DeviceScan, NoDevicesAtAll) {
    Fixture tree;
    EXPECT_TRUE(DeviceScan::scan(tree.root(), memberOfTheFilesGroup()).empty());
}

// A node of mode 0660 owned by root and group lp where the test may give it to them, else
// by the test's own user and group, which the identities below are not.
TEST(DeviceScan, WhatKeepsAUserFromWritingToTheNode) {
    Fixture tree;
    tree.file("dev/usb/lp0");
    tree.folder("sys/class/usbmisc/lp0");
    const std::string node = tree.path("dev/usb/lp0");
    gid_t group = ::getgid();
    if (const struct group* lp = ::getgrnam("lp"); lp != nullptr && ::chown(node.c_str(), 0, lp->gr_gid) == 0)
        group = lp->gr_gid;
    struct stat info {};
    ASSERT_EQ(::stat(node.c_str(), &info), 0);
    const struct group* entry = ::getgrgid(group);
    const std::string groupName = entry != nullptr ? entry->gr_name : std::to_string(group);
    const uid_t stranger = info.st_uid == 1000 ? 1001 : 1000;

    struct Case {
        const char* what;
        mode_t mode;
        DeviceScan::Identity identity;
        std::vector<PrinterHindrance> hindrances;
    };
    const Case cases[] = {
        {"a member in this login", 0660, {stranger, {group}, {group}, false}, {}},
        {"no member", 0660, {stranger, {}, {}, false}, {PrinterHindrance::NotInGroup}},
        {"a member from the next login", 0660, {stranger, {}, {group}, false}, {PrinterHindrance::GroupNotInEffect}},
        {"a node only its owner may write to",
         0600,
         {stranger, {group}, {group}, false},
         {PrinterHindrance::OwnerOnly}},
        {"its owner", 0600, {info.st_uid, {}, {}, false}, {}},
        {"root", 0000, {0, {}, {}, false}, {}},
        {"anybody on a node anybody may write to", 0666, {stranger, {}, {}, false}, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
        const auto printers = DeviceScan::scan(tree.root(), c.identity);
        ASSERT_EQ(printers.size(), 1u) << c.what;
        EXPECT_EQ(printers[0].hindrances, c.hindrances) << c.what;
        const bool aboutGroup = !c.hindrances.empty() && c.hindrances[0] != PrinterHindrance::OwnerOnly;
        EXPECT_EQ(printers[0].group, aboutGroup ? groupName : "") << c.what;
    }
}

TEST(DeviceScan, MakerAndModelOfADeviceId) {
    const std::pair<const char*, const char*> cases[] = {
        {"MFG:Acme;MDL:Dotwriter 9;", "Acme Dotwriter 9"},
        {"MANUFACTURER:Acme;COMMAND SET:ESC;MODEL:DW-24;", "Acme DW-24"},
        {" MFG : Acme ; MDL : Acme DW-24 ;", "Acme DW-24"},  // a model that names its maker already
        {"CMD:ESC;MDL:DW-24", "DW-24"},
        {"MFG:Acme", "Acme"},
        {"CLS:PRINTER;", ""},
        {"", ""},
        {"MFG:Acme;MFG:Other;MDL:One;MDL:Two;", "Acme One"},
    };
    for (const auto& [id, words] : cases) EXPECT_EQ(DeviceScan::makerAndModel(id), words) << id;
}

// The number the usblp driver's header gives for its device ID request with a 1024-byte buffer.
TEST(DeviceScan, TheDeviceIdRequestIsTheDriversNumber) {
    EXPECT_EQ(DeviceScan::deviceIdRequest(1024), 0x84005001ul);
    EXPECT_EQ(DeviceScan::deviceIdRequest(2), 0x80025001ul);
}

}  // namespace
