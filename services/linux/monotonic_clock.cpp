/*
 * Folds seconds and nanoseconds into one count: 2 s and 345678901 ns give 2345.
 */
#include "monotonic_clock.h"

#include <time.h>

namespace MonotonicClock {

long milliseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace MonotonicClock
