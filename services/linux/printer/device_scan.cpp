/*
 * Lists the device folders under a root and judges each matching node by its sysfs entries, its
 * file mode and the caller's groups. scan() reads the by-id links once, then sorts the names of
 * each kind by number and gives them to lookAt(), which drops a node or builds its printer with
 * what hinders it. ofThisProcess() gathers the identity the permission check needs, and
 * makerAndModel() turns a device ID into a description.
 */
#include "device_scan.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace DeviceScan {

namespace {

namespace fs = std::filesystem;
using Host::FoundPrinter;
using Host::PrinterHindrance;
using Host::PrinterSource;

// The nodes looked at: where under /dev, how their names start, and the sysfs class whose
// entry of the same name is the driver's device behind the node.
struct NodeKind {
    PrinterSource source;
    // Relative, since appending an absolute path with `/` would discard the root.
    const char* folder;
    const char* namePrefix;
    const char* sysfsClass;
    const char* description;
};

constexpr NodeKind nodeKinds[] = {
    {PrinterSource::UsbPrinter, "dev/usb", "lp", "usbmisc", ""},
    {PrinterSource::ParallelPort, "dev", "lp", "printer", ""},
    {PrinterSource::SerialPort, "dev", "ttyUSB", "tty", "USB serial adapter"},
    {PrinterSource::SerialPort, "dev", "ttyACM", "tty", "USB serial device (modem class)"},
    {PrinterSource::SerialPort, "dev", "ttyS", "tty", "built-in serial port"},
};

// The kernel's number for a serial port whose UART it did not find.
constexpr const char* unknownUart = "0";

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Reads to the end, line ends included; a file that cannot be opened gives an empty string.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number after the prefix, when the whole rest is digits.
std::optional<int> numberAfter(const std::string& name, std::string_view prefix) {
    // At most six digits pass, which keeps atoi() within int. With the prefix "lp", "lp0" gives 0,
    // while "lp" and "lpx" give nothing.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6)
        return std::nullopt;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::atoi(digits.c_str());
}

bool contains(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// The reentrant look-ups: libcups asks for the user's entry in a thread beside this one.
std::string groupName(gid_t group) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return entry.gr_name;
    return std::to_string(group);
}

bool mayWrite(const std::string& path, const struct stat& node, const Identity& identity) {
    // Only EACCES counts as a refusal, so a check that fails for another reason does not become a
    // permission hindrance.
    if (identity.asksTheKernel) return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
    if (identity.user == 0) return true;
    // The first class that matches decides, as in the kernel: an owner without the write bit is
    // refused even when the group or others have it.
    if (node.st_uid == identity.user) return (node.st_mode & S_IWUSR) != 0;
    if (contains(identity.groupsInEffect, node.st_gid)) return (node.st_mode & S_IWGRP) != 0;
    return (node.st_mode & S_IWOTH) != 0;
}

void addPermission(FoundPrinter& printer, const std::string& path, const struct stat& node, const Identity& identity) {
    if (mayWrite(path, node, identity)) return;
    // Without the group's write bit, membership in the group would not give access, so no group is
    // named.
    if ((node.st_mode & S_IWGRP) == 0) {
        printer.hindrances.push_back(PrinterHindrance::OwnerOnly);
        return;
    }
    printer.group = groupName(node.st_gid);
    // GroupNotInEffect needs both halves: the group database has the user in the group, and this
    // login does not carry it yet.
    printer.hindrances.push_back(contains(identity.groupsOfUser, node.st_gid) &&
                                         !contains(identity.groupsInEffect, node.st_gid)
                                     ? PrinterHindrance::GroupNotInEffect
                                     : PrinterHindrance::NotInGroup);
}

// Whether the driver has a device behind the node: its class entry, of the node's numbers.
// Without sysfs at all nothing can be said, and nothing is claimed.
bool driverHasDevice(const fs::path& root, const NodeKind& kind, const std::string& name, const struct stat& node) {
    std::error_code error;
    if (!fs::is_directory(root / "sys/class", error)) return true;
    const fs::path entry = root / "sys/class" / kind.sysfsClass / name;
    if (!fs::exists(entry, error)) return false;
    // A node that is not a character device, such as an ordinary file in a test's tree, has no
    // numbers to compare, so the entry's existence is enough.
    if (!S_ISCHR(node.st_mode)) return true;
    // The file holds "major:minor", such as "180:0"; other numbers mean that the node does not
    // lead to this entry's device.
    const std::string numbers = firstLine(entry / "dev");
    return numbers.empty() ||
           numbers == std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

// The device ID as the driver keeps it in sysfs, or as it answers on the node, opened for
// reading only (its first two bytes are the length, high byte first).
std::string usbDeviceId(const fs::path& root, const std::string& name, const std::string& path,
                        const struct stat& node) {
    std::string id = contents(root / "sys/class/usbmisc" / name / "device/ieee1284_id");
    // The driver is asked only when sysfs gave nothing, and only through a character device, which
    // an ordinary file in its place is not.
    if (!id.empty() || !S_ISCHR(node.st_mode)) return id;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    char answer[1024] = {};
    if (ioctl(fd, deviceIdRequest(sizeof answer), answer) == 0) {
        // The length counts its own two bytes: 0x00 0x2A is 42, so 40 characters follow. The min()
        // keeps a length beyond the buffer from reading past `answer`.
        const std::size_t length = static_cast<unsigned char>(answer[0]) << 8 | static_cast<unsigned char>(answer[1]);
        if (length > 2) id.assign(answer + 2, std::min(length, sizeof answer) - 2);
    }
    close(fd);
    return id;
}

std::string uartWords(const fs::path& root, const std::string& name) {
    std::string port = firstLine(root / "sys/class/tty" / name / "port");
    if (port.starts_with("0x")) {
        // Leading zeros go: "0x03F8" becomes "0x3F8", and "0x0000", where no other digit is found,
        // becomes "0x0".
        const std::size_t digits = port.find_first_not_of('0', 2);
        port = "0x" + (digits == std::string::npos ? "0" : port.substr(digits));
    }
    return port.empty() ? "" : ", I/O port " + port;
}

// The stable names of USB serial lines, by the node each one leads to.
std::vector<std::pair<std::string, std::string>> serialNamesById(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> names;
    const fs::path folder = root / "dev/serial/by-id";
    std::error_code error;
    // A missing folder only sets `error` and leaves nothing to loop over, so a machine without
    // such links gets an empty list.
    for (const fs::directory_entry& link : fs::directory_iterator(folder, error)) {
        if (!link.is_symlink(error)) continue;
        const fs::path target = fs::read_symlink(link.path(), error);
        if (error) continue;
        // The target's last component is the key, so "../../ttyUSB0" is found as "ttyUSB0". The
        // link's own path is written without the root, as it goes into the printer's value.
        names.emplace_back(target.filename().string(), "/dev/serial/by-id/" + link.path().filename().string());
    }
    // Directory order is not fixed; after sorting, the same link is picked each time when two lead
    // to one node.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<FoundPrinter> lookAt(const fs::path& root, const NodeKind& kind, const std::string& name,
                                   const Identity& identity,
                                   const std::vector<std::pair<std::string, std::string>>& byId) {
    // `livePath` is what the result names, and `path`, under the root, is what is examined; with
    // the root "/" they are the same.
    const std::string livePath = "/" + std::string(kind.folder) + "/" + name;
    const std::string path = (root / kind.folder / name).string();
    struct stat node {};
    // stat() follows links, so a link to a node is judged as that node and a dangling one is
    // dropped.
    if (stat(path.c_str(), &node) != 0 || S_ISDIR(node.st_mode)) return std::nullopt;
    // The kernel makes a node for every port it could have; one whose UART it did not find
    // has no line behind it.
    if (std::string_view(kind.namePrefix) == "ttyS") {
        const std::string uart = firstLine(root / "sys/class/tty" / name / "type");
        if (uart.empty() || uart == unknownUart) return std::nullopt;
    }
    FoundPrinter printer;
    printer.source = kind.source;
    printer.description = kind.description;
    printer.value = livePath;
    if (kind.source == PrinterSource::SerialPort) {
        const auto stable =
            std::find_if(byId.begin(), byId.end(), [&](const auto& entry) { return entry.first == name; });
        // The by-id path is preferred because ttyUSB numbers can change when adapters are plugged
        // in again; the node's path is kept as an alias.
        if (stable != byId.end()) {
            printer.value = "serial:" + stable->second;
            printer.aliases.push_back(livePath);
        } else {
            printer.value = "serial:" + livePath;
        }
        if (std::string_view(kind.namePrefix) == "ttyS") printer.description += uartWords(root, name);
    }
    const bool behind = driverHasDevice(root, kind, name, node);
    // An ID is asked for only with a device behind the node; otherwise the description stays empty
    // and NothingBehind is added below.
    if (kind.source == PrinterSource::UsbPrinter && behind) {
        const std::string model = makerAndModel(usbDeviceId(root, name, path, node));
        printer.description = model.empty() ? "(it gives no device ID)" : model;
    }
    addPermission(printer, path, node, identity);
    if (!behind) printer.hindrances.push_back(PrinterHindrance::NothingBehind);
    return printer;
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "";
    // For " HP " `first` is 1 and the last match is 2, so 2 characters are kept. The second search
    // cannot fail once the first has found something.
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

Identity ofThisProcess() {
    Identity identity;
    identity.user = geteuid();
    identity.asksTheKernel = true;
    // getgroups() may leave out the effective group, so it is added here; a duplicate does no
    // harm, since the list is only searched.
    identity.groupsInEffect.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (getgroups(count, groups.data()) == count)
            identity.groupsInEffect.insert(identity.groupsInEffect.end(), groups.begin(), groups.end());
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(identity.user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        int size = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(size));
        // When 64 entries are too few, the call returns -1 and puts the number needed in `size`,
        // so the second call has room. On success `size` is the number filled in, to which the
        // list is cut below.
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &size) < 0) {
            groups.resize(static_cast<std::size_t>(size));
            getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &size);
        }
        groups.resize(static_cast<std::size_t>(std::max(size, 0)));
        identity.groupsOfUser = groups;
    }
    return identity;
}

std::string makerAndModel(std::string_view deviceId) {
    std::string maker;
    std::string model;
    while (!deviceId.empty()) {
        const std::string_view field = deviceId.substr(0, deviceId.find(';'));
        // The extra 1 takes the ';' along, and min() covers a last field that has none.
        deviceId.remove_prefix(std::min(deviceId.size(), field.size() + 1));
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string key = trimmed(field.substr(0, colon));
        const std::string value = trimmed(field.substr(colon + 1));
        // Either spelling of the key counts, and the first value that is not empty wins.
        if ((key == "MFG" || key == "MANUFACTURER") && maker.empty()) maker = value;
        if ((key == "MDL" || key == "MODEL") && model.empty()) model = value;
    }
    // A model that already begins with the maker is not given it twice: "MFG:Abc;MDL:Abc 200;" and
    // "MFG:Abc;MDL:200;" both give "Abc 200".
    if (maker.empty() || model.starts_with(maker)) return model;
    return model.empty() ? maker : maker + " " + model;
}

std::vector<FoundPrinter> scan(const std::string& root, const Identity& identity) {
    const fs::path base(root.empty() ? "/" : root);
    const auto byId = serialNamesById(base);
    std::vector<FoundPrinter> printers;
    for (const NodeKind& kind : nodeKinds) {
        std::vector<std::pair<int, std::string>> names;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(base / kind.folder, error)) {
            const std::string name = entry.path().filename().string();
            // Paired with the number first, so that sorting puts ttyS2 before ttyS10, which
            // sorting by name would not.
            if (const auto number = numberAfter(name, kind.namePrefix)) names.emplace_back(*number, name);
        }
        std::sort(names.begin(), names.end());
        for (const auto& [number, name] : names)
            if (auto printer = lookAt(base, kind, name, identity, byId)) printers.push_back(std::move(*printer));
    }
    return printers;
}

}  // namespace DeviceScan
