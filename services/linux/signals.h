// The signals the Linux host handles, and the wake-up they give a waiting key read.
//
// SIGINT counts as Ctrl-Break; SIGWINCH asks for a redraw; SIGCONT (after a stop) for raw
// mode and a redraw. Each writes a byte to a pipe whose read end a key wait polls.
// Every other signal whose default action ends the process (TERM, HUP, USR1, ALRM, the
// real-time signals...), the one list of ending signals, ends the program: the printer is
// closed, the terminal restored, the exit status is 128 plus the signal. No handler sends a
// printer byte: where the printer holds bytes only the program sends (a print server's
// statement, a CUPS job), the end is left to the program's next look at the signals, which
// its printer waits make between two sends, bounded by an alarm. The crash signals restore
// the terminal, let the printer go and end the process by the signal. SIGPIPE and SIGXFSZ
// are ignored: a write to a vanished reader, or past the file size limit, fails and is
// reported as such.
#pragma once

#include <signal.h>

#include <vector>

namespace Signals {

struct Events {
    int breaks = 0;  // SIGINTs since the last look
    bool resized = false;
    bool continued = false;
    int endSignal = 0;  // an ending signal whose end was left to the program
};

// Also sets what the printer's waits look at: an ending signal or a break waiting, and the
// end of the program when an ending signal waits.
void install();
// The descriptor that becomes readable when a signal has come.
int wakeDescriptor();
// What came since the last call; empties the pipe when a handler has written to it.
Events takeEvents();
// Whether an ending signal or a break has come and not yet been acted on.
bool endOrBreakWaiting();
// Ends the program when an ending signal whose end was left to it has come: the printer is
// closed unconfirmed, the terminal restored, and the exit status is 128 plus the signal.
void endIfWaiting();
// Keeps the ending signals away while the program ends by itself.
void blockForEnd();
// Every signal that ends the program once install() has run: the ending signals and the
// crash signals, in the order of their numbers.
std::vector<int> signalsThatEnd();

}  // namespace Signals
