// The printer port "LPT1" on Linux: the printer kind is chosen once, at the first byte, by
// how LPT1's value starts, and every printer operation goes to it.
#include "printer_port.h"

#include <atomic>
#include <iterator>
#include <string_view>

#include "host.h"
#include "printer_cups.h"
#include "printer_device.h"
#include "printer_failure.h"
#include "printer_kind.h"
#include "printer_serial.h"
#include "printer_socket.h"

namespace {

using Host::DeviceStatus;
using PrinterKind::Operations;

// The first kind whose prefix LPT1's value starts with; the device kind takes the rest.
constexpr const Operations* kinds[] = {&PrinterSocket::kind, &PrinterCups::kind, &PrinterSerial::kind,
                                       &PrinterDevice::kind};
static_assert(std::size(kinds) > 0);

// A signal handler reads it, so it is an atomic pointer.
std::atomic<const Operations*> openKind{nullptr};

const Operations& kindNamedBy(std::string_view value) {
    for (const Operations* kind : kinds)
        if (value.starts_with(kind->prefix)) return *kind;
    return *kinds[std::size(kinds) - 1];
}

}  // namespace

namespace Host {

DeviceStatus openPrinter() {
    if (openKind.load() != nullptr) return DeviceStatus::Ok;
    const std::string_view value = LinuxPrinter::printerValue();
    const Operations& kind = kindNamedBy(value);
    const DeviceStatus status = kind.open(value.substr(kind.prefix.size()), LinuxPrinter::printerDeadline());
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
    const DeviceStatus status = kind->close();
    openKind.store(nullptr);
    return status;
}

void closePrinterAfterFailure() { PrinterPort::closeForSignalEnd(); }

}  // namespace Host

namespace PrinterPort {

void closeFromSignal() noexcept {
    if (const Operations* kind = openKind.exchange(nullptr)) kind->closeFromSignal();
}

bool endIsLeftToTheProgram() noexcept {
    const Operations* kind = openKind.load();
    return kind != nullptr && kind->closeForSignalEnd != nullptr;
}

void closeForSignalEnd() {
    const Operations* kind = openKind.exchange(nullptr);
    if (kind == nullptr) return;
    if (kind->closeForSignalEnd != nullptr)
        kind->closeForSignalEnd();
    else
        kind->closeFromSignal();
}

}  // namespace PrinterPort
