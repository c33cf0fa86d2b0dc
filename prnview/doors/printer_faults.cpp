/*
 * Setters store new values in the atomics of Live, then make its eventfd readable, so a printer
 * waiting in poll wakes and looks at them again. Paper changes also raise a counter, by which
 * applyPaper knows whether the printer's paper limit must be moved. Speed is a refilling
 * allowance: mayTake tops it up and says how much fits, took must then subtract what was really
 * taken, and waitMilliseconds works out the pause until one byte fits.
 */
#include "printer_faults.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace PrinterFaults {

namespace {

std::string wholeNumberOf(const Range& r) {
    return "give a whole number of " + std::string(r.unit) + " from " + std::to_string(r.lowest) + " to " +
           std::to_string(r.highest);
}

void changed(const Live& live) {
    // Without an eventfd the new value is still stored; only the wake-up is lost.
    if (live.wake < 0) return;
    const uint64_t one = 1;
    // The write fails when the eventfd's counter is full, but then the descriptor is already
    // readable, so the wake-up stands.
    [[maybe_unused]] const ssize_t ignored = write(live.wake, &one, sizeof one);
}

void paperChanged(Live& live) {
    // Raised after the caller has stored the paper values, so a thread that sees the new count
    // also sees them.
    ++live.paperChanges;
    changed(live);
}

// A tenth of a second's worth, and at least one byte.
double burstOf(int cps) { return std::max(1.0, cps / 10.0); }

}  // namespace

bool parseWhole(const std::string& text, int64_t lowest, int64_t highest, int64_t& value) {
    // Twelve digits at most, leading zeros included, keep stoll from overflowing; signs and spaces
    // are refused.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return value >= lowest && value <= highest;
}

std::string setByName(Faults& faults, const std::string& name, const std::string* value) {
    if (name == offlineName) {
        if (value != nullptr) return "takes no value";
        faults.offline = true;
        return "";
    }
    for (const Range* r : {&paperOutRange, &cpsRange}) {
        if (name != r->name) continue;
        int64_t n = 0;
        if (value == nullptr || !parseWhole(*value, r->lowest, r->highest, n)) return wholeNumberOf(*r);
        if (r == &paperOutRange) faults.paperOutAfter = n;
        else faults.cps = static_cast<int>(n);
        return "";
    }
    return "is not a fault the printer knows";
}

Live::Live(const Faults& initial)
    : offline(initial.offline),
      cps(initial.cps),
      paperOutAfter(initial.paperOutAfter),
      wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Live::~Live() {
    if (wake >= 0) close(wake);
}

void setOffline(Live& live, bool offline) {
    live.offline = offline;
    changed(live);
}

void setCps(Live& live, int cps) {
    live.cps = std::max(0, cps);
    changed(live);
}

void setPaperOutAfter(Live& live, int64_t lines) {
    live.paperOutAfter = lines < 0 ? -1 : lines;
    live.paperEmpty = false;
    paperChanged(live);
}

void runOutOfPaper(Live& live) {
    live.paperEmpty = true;
    paperChanged(live);
}

void loadPaper(Live& live) {
    live.paperEmpty = false;
    paperChanged(live);
}

void pressFormFeed(Live& live) {
    live.formFeedPressed = true;
    changed(live);
}

// Reading and clearing in one step loses no press; several presses before this call count as one.
bool takeFormFeed(Live& live) { return live.formFeedPressed.exchange(false); }

Faults now(const Live& live) { return {live.offline, live.paperOutAfter, live.cps}; }

void drainWake(const Live& live) {
    uint64_t count = 0;
    if (live.wake >= 0) [[maybe_unused]]
        const ssize_t ignored = read(live.wake, &count, sizeof count);
}

void applyPaper(const Live& live, uint32_t& seen, Interpreter::Printer& printer) {
    // The count is read before the values: a change arriving in between leaves a newer count, so
    // the next call applies it.
    const uint32_t changes = live.paperChanges;
    if (changes == seen) return;
    seen = changes;
    const int64_t lasts = live.paperOutAfter;
    if (live.paperEmpty) printer.paperLines = printer.linesFed;
    else printer.paperLines = lasts < 0 ? -1 : printer.linesFed + lasts;
}

bool taking(const Live& live, const Interpreter::Printer& printer) {
    return !live.offline && !Interpreter::outOfPaper(printer);
}

size_t mayTake(Pace& pace, int cps, size_t wanted) {
    if (cps <= 0) {
        pace.started = false;  // slow again later, it starts with a full allowance
        return wanted;
    }
    const Clock::time_point now = Clock::now();
    if (!pace.started) {
        pace = {burstOf(cps), now, true};
    } else {
        const double seconds = std::chrono::duration<double>(now - pace.at).count();
        // At 300 cps the cap is 30 bytes, so idle time cannot save up a larger burst; 0.05 seconds
        // adds 15.
        pace.allowance = std::min(burstOf(cps), pace.allowance + seconds * cps);
        pace.at = now;
    }
    return pace.allowance < 1 ? 0 : std::min(wanted, static_cast<size_t>(pace.allowance));
}

void took(Pace& pace, int cps, size_t count) {
    if (cps > 0) pace.allowance -= static_cast<double>(count);
}

long waitMilliseconds(const Pace& pace, int cps) {
    if (cps <= 0 || !pace.started || pace.allowance >= 1) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - pace.at).count();
    const double missing = 1 - (pace.allowance + seconds * cps);
    // Rounded up so that the wait is not too short: at 100 cps with 0.25 left, 7.5 ms becomes 8.
    return missing <= 0 ? 0 : static_cast<long>(missing * 1000 / cps) + 1;
}

}  // namespace PrinterFaults
