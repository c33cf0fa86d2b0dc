/*
 * Holds two callbacks for the printer waits; while one is unset, interrupted() answers false and
 * lookForEnd() returns at once.
 */
#include "printer_wait.h"

namespace PrinterWait {

namespace {

bool (*interruption)() = nullptr;
void (*endLook)() = nullptr;

}  // namespace

void setInterruption(bool (*interrupted)()) { interruption = interrupted; }

bool interrupted() { return interruption != nullptr && interruption(); }

void setEndLook(void (*look)()) { endLook = look; }

void lookForEnd() {
    if (endLook != nullptr) endLook();
}

}  // namespace PrinterWait
