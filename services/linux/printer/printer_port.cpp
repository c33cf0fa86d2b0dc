// The printer port "LPT1" on Linux: the printer kind is chosen once, at the first byte, by
// how LPT1's value starts, and every printer operation goes to it.
#include "printer_port.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string_view>

#include "host.h"
#include "lpt1_value.h"
#include "printer_cups.h"
#include "printer_deadline.h"
#include "printer_device.h"
#include "printer_kind.h"
#include "printer_serial.h"
#include "printer_socket.h"

namespace {

using Host::DeviceStatus;
using PrinterKind::Operations;

struct Named {
    std::string_view prefix;
    const Operations* kind;
};

// The kinds named by how LPT1's value starts; every other value names a device, FIFO or file.
constexpr Named prefixedKinds[] = {
    {"socket://", &PrinterSocket::kind},
    {"cups:", &PrinterCups::kind},
    {"serial:", &PrinterSerial::kind},
};
const Operations& fallbackKind = PrinterDevice::kind;

// The first row whose prefix the value starts with is chosen: a row whose prefix starts
// with an earlier row's prefix could never be.
constexpr bool everyRowCanBeChosen() {
    for (auto row = std::begin(prefixedKinds); row != std::end(prefixedKinds); ++row) {
        if (row->prefix.empty()) return false;
        for (auto earlier = std::begin(prefixedKinds); earlier != row; ++earlier)
            if (row->prefix.starts_with(earlier->prefix)) return false;
    }
    return true;
}
static_assert(everyRowCanBeChosen());

// A signal handler reads it, so it is an atomic pointer.
std::atomic<const Operations*> openKind{nullptr};

}  // namespace

namespace Host {

DeviceStatus openPrinter() {
    if (openKind.load() != nullptr) return DeviceStatus::Ok;
    const std::string_view value = Lpt1::readAtOpen();
    const auto row = std::ranges::find_if(prefixedKinds, [&](const Named& r) { return value.starts_with(r.prefix); });
    const bool prefixed = row != std::end(prefixedKinds);
    const Operations& kind = prefixed ? *row->kind : fallbackKind;
    const DeviceStatus status =
        kind.open(prefixed ? value.substr(row->prefix.size()) : value, PrinterDeadline::inForce());
    if (status == DeviceStatus::Ok) openKind.store(&kind);
    return status;
}

DeviceStatus writePrinterByte(uint8_t byte) {
    const Operations* kind = openKind.load();
    return kind != nullptr ? kind->put(byte) : DeviceStatus::Unavailable;
}

DeviceStatus endPrinterStatement() {
    const Operations* kind = openKind.load();
    return kind != nullptr ? kind->endStatement() : DeviceStatus::Ok;
}

DeviceStatus endPrinterJob() {
    const Operations* kind = openKind.load();
    return kind != nullptr ? kind->endJob() : DeviceStatus::Ok;
}

DeviceStatus closePrinter() {
    const Operations* kind = openKind.load();
    if (kind == nullptr) return DeviceStatus::Ok;
    const DeviceStatus status = kind->closeConfirmed();
    openKind.store(nullptr);
    return status;
}

void closePrinterUnconfirmed() { PrinterPort::closeUnconfirmed(); }

}  // namespace Host

namespace PrinterPort {

void letGo() noexcept {
    if (const Operations* kind = openKind.exchange(nullptr)) kind->letGo();
}

bool endNeedsTheProgram() noexcept {
    const Operations* kind = openKind.load();
    return kind != nullptr && kind->endNeedsTheProgram;
}

void closeUnconfirmed() {
    // Left open while it runs: an ending signal that comes meanwhile lets the printer go.
    const Operations* kind = openKind.load();
    if (kind == nullptr) return;
    kind->closeUnconfirmed();
    openKind.store(nullptr);
}

}  // namespace PrinterPort
