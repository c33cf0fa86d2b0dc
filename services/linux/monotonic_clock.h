// The clock every wait of the Linux host runs on: it never jumps with the wall clock.
#pragma once

namespace MonotonicClock {

// Milliseconds since an arbitrary start. Async-signal-safe.
long milliseconds() noexcept;

}  // namespace MonotonicClock
