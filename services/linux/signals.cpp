#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "printer_device.h"
#include "terminal_io.h"

namespace Signals {
namespace {

int wakePipe[2] = {-1, -1};
volatile sig_atomic_t breakCount = 0;
volatile sig_atomic_t resizeSeen = 0;
volatile sig_atomic_t continueSeen = 0;
int breaksTaken = 0;

constexpr int endingSignals[] = {SIGTERM, SIGHUP};
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

// A crash through a stack overflow still needs a stack for its handler.
alignas(16) char alternateStack[64 * 1024];

void wake() noexcept {
    const int saved = errno;
    const char byte = 0;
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

void onEnd(int signal) {
    LinuxPrinter::closeFromSignal();
    TerminalIo::restoreTerminal();
    _exit(128 + signal);
}

void onCrash(int signal) {
    TerminalIo::restoreTerminal();
    LinuxPrinter::closeFromSignal();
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
    sigemptyset(&action.sa_mask);
    for (int s : endingSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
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

    signal(SIGPIPE, SIG_IGN);
    handle(SIGINT, onBreak, SA_RESTART);
    handle(SIGWINCH, onResize, SA_RESTART);
    for (int s : endingSignals) handle(s, onEnd, 0);
    for (int s : crashSignals) handle(s, onCrash, SA_RESETHAND | SA_ONSTACK);
    installStopHandler();
    handle(SIGCONT, onContinueReinstall, SA_RESTART);
}

int wakeDescriptor() { return wakePipe[0]; }

Events takeEvents() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
    Events events;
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

void blockForEnd() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGWINCH, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace Signals
