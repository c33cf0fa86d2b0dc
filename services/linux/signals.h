// The signals the Linux host handles, and the wake-up they give a waiting key read.
//
// SIGINT counts as Ctrl-Break; SIGWINCH asks for a redraw; SIGCONT (after a stop) for raw
// mode and a redraw. Each writes a byte to a pipe whose read end a key wait polls.
// Every other signal whose default action ends the process (TERM, HUP, USR1, ALRM, the
// real-time signals...), the one list of ending signals, ends the program at once: the printer is closed, the terminal
// restored, the exit status is 128 plus the signal. While bytes wait for a CUPS job, which
// only the program itself can send, the end is left to its next look at the signals,
// bounded by an alarm. The crash signals restore the terminal
// and then end the process by the signal. SIGPIPE and SIGXFSZ are ignored: a write to a
// vanished reader, or past the file size limit, fails and is reported as such.
#pragma once

#include <signal.h>

namespace Signals {

struct Events {
    int breaks = 0;        // SIGINTs since the last look
    bool resized = false;
    bool continued = false;
    int endSignal = 0;     // an ending signal whose end was left to the program
};

void install();
// The descriptor that becomes readable when a signal has come.
int wakeDescriptor();
// What came since the last call; empties the pipe when a handler has written to it.
Events takeEvents();
// Whether an ending signal or a break has come and not yet been acted on.
bool endOrBreakWaiting();
// Keeps the ending signals away while the program ends by itself.
void blockForEnd();

// Holds the ending signals back while it lives, so that what it guards (a send and the
// note of what went out) happens whole as far as their handler can see.
class EndingHeld {
public:
    EndingHeld();
    ~EndingHeld();
    EndingHeld(const EndingHeld&) = delete;
    EndingHeld& operator=(const EndingHeld&) = delete;

private:
    sigset_t before_;
};

}  // namespace Signals
