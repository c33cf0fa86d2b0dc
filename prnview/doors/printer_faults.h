// The faults a virtual printer shows on demand: off line (it takes no byte), out of paper
// after so many lines, and slow (so many bytes a second). Both doors take them: --listen from
// its command line, the CUPS backend from its device URI, with the same names and ranges.
//
// They are a state the printer consults as it prints, not settings fixed at its start: a
// front panel may change them while a job prints, from another thread, with the setters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "interpreter.h"

namespace PrinterFaults {

// The faults as values: what a command line or a device URI asks for.
struct Faults {
    bool offline = false;
    int64_t paperOutAfter = -1;  // line feeds a load of paper lasts; -1: it never runs out
    int cps = 0;                 // bytes a second; 0: as fast as they come
};

// A fault that takes a whole number, and the numbers it takes.
struct Range {
    const char* name;  // as an option: "--" and this; in a device URI: this and "="
    int64_t lowest;
    int64_t highest;
    const char* unit;  // "lines", as in "a whole number of lines from 0 to 1000000000"
};

constexpr Range paperOutRange{"paper-out-after", 0, 1000000000, "lines"};
constexpr Range cpsRange{"cps", 1, 100000000, "bytes a second"};
constexpr const char* offlineName = "offline";

// "N" as a whole number from lowest to highest.
bool parseWhole(const std::string& text, int64_t lowest, int64_t highest, int64_t& value);

// Sets the fault called name (offlineName, or a Range's name) from its value; value is nullptr
// when none was given. Empty when good, otherwise what is wrong, such as "give a whole number
// of lines from 0 to 1000000000".
std::string setByName(Faults& faults, const std::string& name, const std::string* value);

// The faults of a printer that is running. They may be changed at any time, from any thread,
// with the setters below; the printer's thread consults them as it goes (taking, applyPaper,
// mayTake) and wakes on `wake` when one changes while it waits.
struct Live {
    explicit Live(const Faults& initial);
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
    ~Live();

    std::atomic<bool> offline;
    std::atomic<int> cps;
    std::atomic<int64_t> paperOutAfter;        // for each load of paper
    std::atomic<bool> paperEmpty{false};       // run out by hand, until paper is loaded
    std::atomic<uint32_t> paperChanges{1};     // counts every change of the paper
    std::atomic<bool> formFeedPressed{false};  // the panel's key, until the printer acts on it
    int wake = -1;                             // readable after every change, for a printer that waits in poll
};

void setOffline(Live& live, bool offline);
// 0: as fast as the bytes come.
void setCps(Live& live, int cps);
// Paper that lasts this many more line feeds (-1: never runs out) is loaded now.
void setPaperOutAfter(Live& live, int64_t lines);
// The paper runs out now, and stays out until loadPaper.
void runOutOfPaper(Live& live);
// A new load of paper, lasting paperOutAfter line feeds from now.
void loadPaper(Live& live);

// The panel's form feed key: pressed from any thread, taken by the printer's.
void pressFormFeed(Live& live);
bool takeFormFeed(Live& live);

// The faults as they stand.
Faults now(const Live& live);

// Empties the wake descriptor: called by the printer's thread when it wakes on it.
void drainWake(const Live& live);

// The printer's side of the paper: brings printer.paperLines up to the last change made.
// seen holds the count of changes applied, 0 before the first.
void applyPaper(const Live& live, uint32_t& seen, Interpreter::Printer& printer);

// Whether the printer takes bytes now: it is on line and has paper.
bool taking(const Live& live, const Interpreter::Printer& printer);

// The pace of a slow printer: it takes a tenth of a second's worth of bytes at a time, and
// no more than cps bytes in any second.
using Clock = std::chrono::steady_clock;

struct Pace {
    double allowance = 0;
    Clock::time_point at{};
    bool started = false;
};

// How many of `wanted` bytes the printer takes now: all of them when it is not slow, else
// what its allowance holds (0 when it must wait; see waitMilliseconds).
size_t mayTake(Pace& pace, int cps, size_t wanted);

// The bytes were taken.
void took(Pace& pace, int cps, size_t count);

// How long until a byte can be taken: 0 now.
long waitMilliseconds(const Pace& pace, int cps);

}  // namespace PrinterFaults
