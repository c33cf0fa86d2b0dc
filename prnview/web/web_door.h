// The live page of the printer in a browser (--web): the paper as it comes out under the head,
// the jobs, and the front panel. It runs on threads of its own; the print server only hands it
// what happened, and never waits for it, so that no browser can slow the printing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"
#include "printer_faults.h"

namespace WebDoor {

// How a job ended, as the jobs list tells it.
enum class JobEnd : uint8_t {
    Printed,    // every byte taken and kept
    PaperOut,   // the paper ran out: the rest was not taken
    Reset,      // its sender reset it before the printer took it
    TakenBack,  // its pages could not be kept, so it was taken back whole
};

// Serves the page on settings.web, when given; tells the address on standard error. Its front
// panel changes faults. False with error set when it cannot (the address, or a prnview built
// without the page).
bool start(const Options::Settings& settings, PrinterFaults::Live& faults, std::string& error);

// What happened at the printer, in order, from the print server's thread. Each returns at once
// and does nothing while the page is not served.
void jobStarted(int job, const std::string& peer);
void fed(const uint8_t* bytes, size_t count, bool paperOut);  // the bytes the printer took
void jobEnded(int job, JobEnd how);

// Ends the page: its clients are let go and its threads end.
void stop();

}  // namespace WebDoor
