/*
 * Keeps the panel's state in atomics, so that one thread can change it while another reads it, and
 * an eventfd that makes a change end a poll. The setters and press store first and wake
 * afterwards, so a woken reader finds the new value.
 */
#include "front_panel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

namespace FrontPanel {

namespace {

std::atomic<bool> offLine{false};
std::atomic<int> bytesASecond{0};
std::atomic<unsigned> pressed{0};
int wake = -1;

void wakeUp() {
    if (wake < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
}

}  // namespace

void start(bool offline, int cps) {
    offLine = offline;
    bytesASecond = cps;
    pressed = 0;
    if (wake < 0) wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool offline() { return offLine; }

void setOffline(bool offline) {
    offLine = offline;
    wakeUp();
}

int cps() { return bytesASecond; }

void setCps(int cps) {
    bytesASecond = cps;
    wakeUp();
}

void press(Press p) {
    pressed |= p;
    wakeUp();
}

unsigned takePresses() {
    uint64_t count = 0;
    if (wake >= 0) {
        // Emptied before the presses are taken: a press that lands in between leaves the
        // descriptor readable again, which costs a spare wake-up but loses nothing.
        [[maybe_unused]] const ssize_t got = read(wake, &count, sizeof count);
    }
    return pressed.exchange(0);
}

int wakeDescriptor() { return wake; }

}  // namespace FrontPanel
