// "LPT1=cups:QUEUE" (or "cups:" for the default destination): printing through CUPS, to
// this machine's server or, with CUPS_SERVER set, to another one.
//
// CUPS prints a job only once it is complete, so the bytes are gathered and go out as one
// raw job (application/vnd.cups-raw) before each key wait; the wait for the next key only
// starts once CUPS has printed that job or it has failed. A job goes out in a single
// Print-Job request, so a run that dies while sending leaves no half-made job behind.
#pragma once

#include <string>

#include "host.h"

namespace PrinterCups {

// Finds the destination: Unavailable when the server cannot be reached within the
// deadline, there is no such queue, or it takes no jobs. A build without CUPS answers
// Unavailable with the cause saying so.
Host::DeviceStatus open(const std::string& queue, long deadlineMilliseconds);
// WriteProtect when the queue refuses this user.
Host::DeviceStatus put(uint8_t byte);
// Sends the bytes since the last job as one job and waits until it has printed:
// OutOfPaper, NotReady (offline, or no progress for the deadline), OtherError (aborted or
// cancelled), WriteProtect (refused), Unavailable (the queue has gone).
Host::DeviceStatus endJob();
// Sends what waits as a last job, waits for it within the deadline, and lets the server go.
void close();
// The end on a signal: what waits goes out as a job; no wait for it to print.
void closeForSignalEnd();
// Whether the end on a signal has to wait for the program to reach closeForSignalEnd.
// Async-signal-safe.
bool holdsBytesForTheEnd() noexcept;
// What tells a job wait to stop early: an ending signal or a break waits for the program.
// The job is whole in the queue by then; only the wait for its printing is cut short.
void setWaitInterruption(bool (*interrupted)());

}  // namespace PrinterCups
