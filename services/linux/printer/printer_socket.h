// "LPT1=socket://HOST[:PORT]": a raw print server reached over TCP.
//
// A print statement's bytes are gathered and go out in one send at its end, with Nagle's
// algorithm off, so a statement is one packet where it fits in one and never waits. The
// run has printed only once the server has taken every byte and closed its side after
// the client's end of the stream, as print spoolers wait for a printer's end of file:
// bytes acknowledged by the server's system may still be lost if the server never reads
// them.
#pragma once

#include "printer_kind.h"

namespace PrinterSocket {

extern const PrinterKind::Operations kind;

}  // namespace PrinterSocket
