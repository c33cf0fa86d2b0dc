#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "printer_deadline.h"
#include "printer_port.h"
#include "printer_wait.h"
#include "terminal_io.h"

namespace Signals {
namespace {

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t breakCount = 0;
volatile sig_atomic_t resizeSeen = 0;
volatile sig_atomic_t continueSeen = 0;
// Set by every handler that writes to the pipe, so that a look with nothing new costs no read.
std::atomic<bool> pipeWritten{false};
int breaksTaken = 0;
volatile sig_atomic_t endSignalWaiting = 0;
// How long an end left to the program may wait before it happens anyway.
unsigned leftEndSeconds = 42;

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
// The signals whose default action does not end the process (ignore, stop, continue), those
// no process can catch, and those handled or ignored on their own below. Every other signal
// the system numbers, up to SIGRTMAX, ends the process by default.
constexpr int notEndingByDefault[] = {SIGCHLD, SIGURG, SIGWINCH, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGKILL};
constexpr int handledOnTheirOwn[] = {SIGINT, SIGPIPE, SIGXFSZ};

// Filled by install(): the ending signals, each of which closes the printer and restores the
// terminal before the process ends with 128 plus its number.
sigset_t endingSignals;

// A crash through a stack overflow still needs a stack for its handler.
alignas(16) char alternateStack[64 * 1024];

void wake() noexcept {
    const int saved = errno;
    const char byte = 0;
    pipeWritten.store(true);
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    errno = saved;
}

void onBreak(int) {
    breakCount = breakCount + 1;
    wake();
}

void onResize(int) {
    resizeSeen = 1;
    wake();
}

void endNow(int signal) {
    PrinterPort::letGo();
    TerminalIo::restoreTerminal();
    _exit(128 + signal);
}

void onEnd(int signal) {
    if (endSignalWaiting != 0) {
        // The alarm of an end left to the program, or a second ending signal: end now.
        endNow(signal == SIGALRM ? endSignalWaiting : signal);
    }
    if (PrinterPort::endNeedsTheProgram()) {
        endSignalWaiting = signal;
        alarm(leftEndSeconds);
        wake();
        return;
    }
    endNow(signal);
}

void onCrash(int signal) {
    TerminalIo::restoreTerminal();
    PrinterPort::letGo();
    // The handler was reset to the default on entry: the signal now ends the process, at once
    // on return for a fault, or from here for a raised one.
    raise(signal);
}

void onStop(int) {
    const int saved = errno;
    TerminalIo::leaveRawModeForStop();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    errno = saved;
}

void onContinue(int) {
    TerminalIo::reenterRawMode();
    continueSeen = 1;
    wake();
}

void handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = endingSignals;
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

template <std::size_t n>
bool listed(const int (&list)[n], int signal) {
    return std::find(list, list + n, signal) != list + n;
}

// Every signal that ends the process by default and has no handling of its own. A signal
// found ignored at start (as nohup(1) leaves some) stays ignored, except TERM and HUP,
// which the program always answers.
void collectEndingSignals() {
    sigemptyset(&endingSignals);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if (listed(notEndingByDefault, signal) || listed(handledOnTheirOwn, signal) || listed(crashSignals, signal))
            continue;
        struct sigaction found {};
        if (sigaction(signal, nullptr, &found) != 0) continue;  // a number the C library keeps for itself
        if (found.sa_handler == SIG_IGN && signal != SIGTERM && signal != SIGHUP) continue;
        sigaddset(&endingSignals, signal);
    }
}

void installStopHandler() { handle(SIGTSTP, onStop, SA_RESTART); }

void onContinueReinstall(int signal) {
    onContinue(signal);
    installStopHandler();
}

}  // namespace

void install() {
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    collectEndingSignals();
    leftEndSeconds = static_cast<unsigned>(PrinterDeadline::inForce() / 1000 * 2 + 2);
    PrinterWait::setInterruption(endOrBreakWaiting);
    PrinterWait::setEndLook(endIfWaiting);
    signal(SIGPIPE, SIG_IGN);
    // A capture file at the file size limit then fails its write, which is reported as a
    // printer error, as a full disk is.
    signal(SIGXFSZ, SIG_IGN);
    handle(SIGINT, onBreak, SA_RESTART);
    handle(SIGWINCH, onResize, SA_RESTART);
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (sigismember(&endingSignals, s) == 1) handle(s, onEnd, 0);
    for (int s : crashSignals) handle(s, onCrash, SA_RESETHAND | SA_ONSTACK);
    installStopHandler();
    handle(SIGCONT, onContinueReinstall, SA_RESTART);
}

int wakeDescriptor() { return wakePipe[0]; }

Events takeEvents() {
    Events events;
    events.endSignal = endSignalWaiting;
    // Every handler sets the flag after what it leaves, so a clear flag means nothing new,
    // and the look, made for every key and every screen update, costs no locked exchange.
    if (!pipeWritten.load(std::memory_order_relaxed)) return events;
    // The flag is cleared before the drain: a handler that runs during it sets it again.
    if (pipeWritten.exchange(false)) {
        char buffer[64];
        while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {}
    }
    const int count = breakCount;
    events.breaks = count - breaksTaken;
    breaksTaken = count;
    if (resizeSeen) {
        resizeSeen = 0;
        events.resized = true;
    }
    if (continueSeen) {
        continueSeen = 0;
        events.continued = true;
    }
    return events;
}

bool endOrBreakWaiting() { return endSignalWaiting != 0 || breakCount != breaksTaken; }

void endIfWaiting() {
    static bool ending = false;  // the printer's close looks again
    const int signal = endSignalWaiting;
    if (signal == 0 || ending) return;
    ending = true;
    PrinterPort::closeUnconfirmed();
    TerminalIo::restoreTerminal();
    _exit(128 + signal);
}

void blockForEnd() {
    sigset_t set = endingSignals;
    for (int s : {SIGINT, SIGWINCH, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

std::vector<int> signalsThatEnd() {
    std::vector<int> signals;
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (sigismember(&endingSignals, s) == 1 || listed(crashSignals, s)) signals.push_back(s);
    return signals;
}

}  // namespace Signals
