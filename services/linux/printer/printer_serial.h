// "LPT1=serial:DEVICE?baud=N+bits=7|8+parity=none|even|odd+flow=none|soft|hard|dtrdsr": a
// printer on a serial line, set to raw 8-bit (or 7-bit) output with these settings at
// open and put back exactly as found at the end. Every option may be left out: 9600 baud,
// 8 bits, no parity and XON/XOFF, the factory setting of most serial dot-matrix printers.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "printer_kind.h"

namespace PrinterSerial {

enum class Parity : uint8_t { None, Even, Odd };
enum class Flow : uint8_t { None, Soft, Hard, DtrDsr };

struct Settings {
    std::string device;
    unsigned baud = 9600;
    speed_t speed = B9600;
    int bits = 8;
    Parity parity = Parity::None;
    Flow flow = Flow::Soft;
    std::string wrong;  // what could not be read, in words; empty when all could
};

// What LPT1 says after "serial:".
Settings parse(std::string_view deviceAndOptions);

// The line's settings for printing, made from those found on it.
termios forPrinting(const termios& found, const Settings& settings);

extern const PrinterKind::Operations kind;

}  // namespace PrinterSerial
