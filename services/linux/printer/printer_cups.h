// "LPT1=cups:QUEUE" (or "cups:" for the default destination): printing through CUPS, to
// this machine's server or, with CUPS_SERVER set, to another one.
//
// CUPS prints a job only once it is complete, so the bytes are gathered and go out as one
// raw job (application/vnd.cups-raw) before each key wait; the wait for the next key only
// starts once CUPS has printed that job or it has failed. A job goes out in a single
// Print-Job request, so a run that dies while sending leaves no half-made job behind. A
// run that ends in a printer failure cancels its jobs that have not printed.
#pragma once

#include "printer_kind.h"

namespace PrinterCups {

extern const PrinterKind::Operations kind;

}  // namespace PrinterCups
