// The printers behind device nodes: USB printers (/dev/usb/lp*), parallel ports (/dev/lp*)
// and serial lines with a port behind them, read from a root's /dev and /sys, so that a
// test can give it a tree of its own. Nothing is opened for writing; a USB printer's device
// ID is read from sysfs, or else asked of the driver on a node opened for reading.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace DeviceScan {

// Who would print: the user, the groups in effect in this login, and the groups the user
// is a member of now (from the group database), which count from the next login.
struct Identity {
    uid_t user = 0;
    std::vector<gid_t> groupsInEffect;
    std::vector<gid_t> groupsOfUser;
    bool asksTheKernel = false;  // whether the kernel's own access check decides (this process)
};

Identity ofThisProcess();

// The printers found under `root` ("/" for the machine's own), in the order of their kinds.
std::vector<Host::FoundPrinter> scan(const std::string& root, const Identity& identity);

// The maker and model in an IEEE 1284 device ID ("MFG:…;MDL:…;"), empty when it has neither.
std::string makerAndModel(std::string_view deviceId);

// The request that asks the usblp driver for the printer's device ID into a buffer of `size`
// bytes: a read request of type 'P', number 1.
constexpr unsigned long deviceIdRequest(unsigned size) {
    constexpr unsigned long readDirection = 2;  // the kernel's _IOC_READ
    return readDirection << 30 | static_cast<unsigned long>(size & 0x3FFF) << 16 |
           static_cast<unsigned long>('P') << 8 | 1;
}

}  // namespace DeviceScan
