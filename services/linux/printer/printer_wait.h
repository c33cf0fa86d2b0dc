// What a long printer wait looks at while it waits, set by the host that knows the signals:
// the printer side never learns of a signal any other way, and sends no byte from a
// signal handler.
#pragma once

namespace PrinterWait {

// Whether a wait should stop early: an ending signal or a break waits for the program.
// Nothing stops a wait until one is set.
void setInterruption(bool (*interrupted)());
bool interrupted();

// What a wait that sends bytes calls between two sends: when an ending signal has come, the
// program ends there, at a point where every byte sent is noted as sent. It returns only
// when no end waits, or while the program is ending already.
void setEndLook(void (*look)());
void lookForEnd();

}  // namespace PrinterWait
