// What the printer's thread of the web page publishes and its HTTP threads serve: the latest
// state as one event, the finished sheets' pictures, and the jobs. One mutex guards it all;
// it is held only to copy in or out, never to draw or to send.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "interpreter.h"
#include "printer_faults.h"
#include "sheet_picture.h"

namespace WebState {

struct Job {
    int number = 0;
    std::string peer;
    int64_t startedMs = 0;  // since the epoch
    int64_t endedMs = 0;    // 0 while it prints
    int64_t bytes = 0;      // taken by the printer
    int pages = 0;
    const char* how = "printing";
    int64_t spoolAt = 0;         // where its bytes start in the spool
    Interpreter::Printer start;  // the printer as the job found it
};

struct Shared {
    std::mutex mutex;
    uint64_t version = 0;                                      // of the frame
    std::string frame;                                         // the latest state, as one event of the event stream
    std::map<int, std::shared_ptr<const std::string>> sheets;  // finished sheets' PNGs by number
    std::deque<Job> jobs;                                      // the latest, oldest first
    int spool = -1;                                            // every job's bytes, one after the other
    SheetPicture::Paper paper;
    PrinterFaults::Live* faults = nullptr;  // the printer's, which the panel's buttons change
};

// The page's one shared state.
Shared& shared();

// The front panel changed: the frame is published again at once.
void panelChanged();

}  // namespace WebState
