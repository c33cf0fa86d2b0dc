#include "print_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "live_output.h"
#include "messages.h"
#include "printer_faults.h"
#include "web_door.h"

namespace PrintServer {

namespace {

// Connections wait their turn as at a print server: as many as the system lets wait.
constexpr int backlog = SOMAXCONN;
constexpr size_t readSize = 1 << 16;
// What a connection can have sent ahead of the printer: at a stop it is printed, so it is
// kept small enough to print at once.
constexpr int receiveBufferBytes = 256 << 10;
// Bytes that stop arriving are on the pages this long after, also while their connection
// stays open: a program that keeps one connection for its whole run shows each print.
constexpr long quietMilliseconds = 500;
// At a stop, waiting connections are printed for this long at most; the rest are reset.
constexpr long stopMilliseconds = 500;
constexpr long stopStallMilliseconds = 300;

using Clock = std::chrono::steady_clock;

long millisecondsSince(Clock::time_point then) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

volatile sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) { stopRequested = 1; }

// SIGINT and SIGTERM only stop the server while it waits: they are blocked everywhere else,
// so that a piece being printed always completes.
sigset_t installStopSignals() {
    stopRequested = 0;  // a server run again in the same process starts afresh
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    return waiting;
}

// Whether a stop was asked for. A wait that ends because bytes are ready lets no blocked
// signal in, so one that is pending is taken here: a stream that never pauses is stopped too.
bool stopAsked() {
    if (stopRequested) return true;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    const timespec now{0, 0};
    if (sigtimedwait(&stopSignals, nullptr, &now) > 0) stopRequested = 1;
    return stopRequested != 0;
}

std::string addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return address->sa_family == AF_INET6 ? std::string("[") + host + "]" : host;
}

int boundPort(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Binds every address HOST stands for (without HOST: the loopback addresses of IPv4 and IPv6),
// all on one port: with port 0, on the port the first one got. Addresses of a family this
// machine does not have are passed over.
bool openListeners(const std::string& host, std::string port, int receiveBuffer, std::vector<int>& listeners,
                   std::string& where, std::string& error) {
    const std::vector<std::string> hosts =
        host.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{host};
    for (const std::string& name : hosts) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int lookup = getaddrinfo(name.c_str(), port.c_str(), &hints, &found);
        if (lookup != 0) {
            error = "cannot listen on " + name + ": " + gai_strerror(lookup);
            return false;
        }
        for (addrinfo* a = found; a; a = a->ai_next) {
            const int descriptor = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (descriptor < 0) {
                if (errno == EAFNOSUPPORT) continue;
                error = std::string("cannot open a socket: ") + std::strerror(errno);
                freeaddrinfo(found);
                return false;
            }
            const int on = 1;
            setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (a->ai_family == AF_INET6) setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            // Set before listening, so that connections start with this window.
            setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            if (bind(descriptor, a->ai_addr, a->ai_addrlen) != 0 || listen(descriptor, backlog) != 0) {
                const int cause = errno;
                close(descriptor);
                if (cause == EADDRNOTAVAIL || cause == EAFNOSUPPORT) continue;
                error = "cannot listen on " + addressText(a->ai_addr, a->ai_addrlen) + ":" + port + ": " +
                        std::strerror(cause);
                freeaddrinfo(found);
                return false;
            }
            if (port == "0") port = std::to_string(boundPort(descriptor));
            where += (where.empty() ? "" : " and ") + addressText(a->ai_addr, a->ai_addrlen);
            listeners.push_back(descriptor);
        }
        freeaddrinfo(found);
    }
    if (listeners.empty()) {
        error = "cannot listen on " + (host.empty() ? std::string("the loopback addresses") : host) +
                ": no address of this machine";
        return false;
    }
    where += " port " + port;
    return true;
}

struct Server {
    Server(const Options::Settings& s, PrinterFaults::Live& f) : settings(s), faults(f) {}
    const Options::Settings& settings;
    PrinterFaults::Live& faults;
    uint32_t paperSeen = 0;  // the changes of the paper applied to the printer
    std::vector<pollfd> listeners;
    LiveOutput::Output output;
    sigset_t waiting{};
    int jobs = 0;
    bool fine = true;  // the last writing of the output succeeded
    bool toldOutOfPaper = false;
};

struct Connection {
    int descriptor = -1;
    int job = 0;
    std::string peer;
};

bool accept(Server& s, int listener, Connection& c) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    c.descriptor = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c.descriptor < 0) return false;
    c.job = ++s.jobs;
    c.peer = addressText(reinterpret_cast<sockaddr*>(&address), length);
    WebDoor::jobStarted(c.job, c.peer);
    return true;
}

void writeOutput(Server& s) {
    int pages = 0;
    std::string error;
    s.fine = LiveOutput::bringUpToDate(s.output, pages, error);
    if (!s.fine) {
        Messages::tell(error);
        return;
    }
    Messages::tell("wrote " + LiveOutput::outputName(s.output) + ", " + std::to_string(pages) + " page" +
                   (pages == 1 ? "" : "s") + " from " + std::to_string(s.output.job.printer.offset) + " bytes");
}

// The faults as they stand now: a front panel may have changed them.
bool taking(Server& s) {
    PrinterFaults::applyPaper(s.faults, s.paperSeen, s.output.job.printer);
    const bool takes = PrinterFaults::taking(s.faults, s.output.job.printer);
    if (!Interpreter::outOfPaper(s.output.job.printer)) s.toldOutOfPaper = false;
    return takes;
}

// Prints what came; false with error set when it cannot be kept.
bool print(Server& s, const uint8_t* bytes, size_t count, std::string& error) {
    const int64_t before = s.output.job.printer.offset;
    const bool kept = LiveOutput::feed(s.output, bytes, count, error);
    WebDoor::fed(bytes, static_cast<size_t>(s.output.job.printer.offset - before),
                 Interpreter::outOfPaper(s.output.job.printer));
    if (!kept) return false;
    if (Interpreter::outOfPaper(s.output.job.printer) && !s.toldOutOfPaper) {
        Messages::tell("out of paper after " + std::to_string(s.output.job.printer.linesFed) +
                       " lines; no more bytes are taken");
        s.toldOutOfPaper = true;
    }
    return true;
}

// The job ends: its pages are kept and the connection closed, the sender's end of the job
// answered with ours. A job that cannot be kept is taken back whole, and the connection is
// reset, so that the sender knows.
void finishJob(Server& s, Connection& c, LiveOutput::Mark& mark, std::string error) {
    if (error.empty() && LiveOutput::keep(s.output, error)) {
        close(c.descriptor);
        WebDoor::jobEnded(c.job, Interpreter::outOfPaper(s.output.job.printer) ? WebDoor::JobEnd::PaperOut
                                                                               : WebDoor::JobEnd::Printed);
        return;
    }
    Messages::tell("job " + std::to_string(c.job) + " from " + c.peer + " is not printed: " + error);
    LiveOutput::rollback(s.output, mark);
    WebDoor::jobEnded(c.job, WebDoor::JobEnd::TakenBack);
    const linger reset{1, 0};
    setsockopt(c.descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(c.descriptor);
}

// Prints the bytes that have already arrived on the connection: those the system holds for
// it now, not those the sender's system still pushes after them. False with error set when
// they cannot be kept.
bool printArrived(Server& s, Connection& c, std::string& error) {
    int arrived = 0;
    if (ioctl(c.descriptor, FIONREAD, &arrived) != 0) return true;
    std::vector<uint8_t> buffer(readSize);
    for (size_t left = static_cast<size_t>(arrived); left > 0 && taking(s);) {
        const ssize_t got = recv(c.descriptor, buffer.data(), std::min(left, buffer.size()), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        if (!print(s, buffer.data(), static_cast<size_t>(got), error)) return false;
        left -= static_cast<size_t>(got);
    }
    return true;
}

enum class Ending : uint8_t { Done, Stop };

// While another job waits, a connection may keep the printer waiting for its bytes for the
// idle timeout in all; each byte it sends takes this much off what it has kept it waiting,
// so that a steady stream never runs out, and a trickle soon does.
constexpr double waitEachByteMakesGood = 0.1;  // milliseconds: a stream of 10,000 bytes a second

void endForSilence(Server& s, Connection& c, LiveOutput::Mark& mark, const std::string& how) {
    Messages::tell("job " + std::to_string(c.job) + " from " + c.peer + " " + how + "; it ends here");
    finishJob(s, c, mark, "");
}

// The front panel's form feed acts as the printer's own key does: off line only. A change of
// the paper made on the panel shows on the page at once. Whether it printed something.
bool actOnPanel(Server& s) {
    Interpreter::Printer& printer = s.output.job.printer;
    const uint32_t paperBefore = s.paperSeen;
    taking(s);  // the paper as the panel left it
    const bool feeds = PrinterFaults::takeFormFeed(s.faults) && s.faults.offline && !Interpreter::outOfPaper(printer);
    std::string error;
    const uint8_t formFeed = '\f';
    if (feeds) print(s, &formFeed, 1, error);
    if (!feeds && s.paperSeen != paperBefore) WebDoor::fed(nullptr, 0, Interpreter::outOfPaper(printer));
    return feeds;
}

// One connection's job, to its end, or to a stop.
Ending serve(Server& s, Connection& c) {
    LiveOutput::Mark mark;
    std::string error;
    if (!LiveOutput::startJob(s.output, c.job, mark, error)) {
        finishJob(s, c, mark, error);
        return Ending::Done;
    }
    const long idleLimit = s.settings.idleTimeout * 1000L;
    PrinterFaults::Pace pace;
    Clock::time_point lastByte = Clock::now();
    double keptWaiting = 0;  // milliseconds, while another waits
    bool unwritten = false;  // bytes printed since the output was last written
    bool othersWait = false;
    bool took = false;  // the printer took bytes when last it looked
    std::vector<uint8_t> buffer(readSize);
    for (;;) {
        if (actOnPanel(s)) {
            lastByte = Clock::now();
            unwritten = true;
        }
        const bool takes = taking(s);
        if (takes && !took) lastByte = Clock::now();  // silence counts from when the printer can take bytes
        took = takes;
        const int cps = s.faults.cps;
        const size_t may = takes ? PrinterFaults::mayTake(pace, cps, buffer.size()) : 0;
        const bool throttled = takes && may == 0;
        // A printer that takes nothing holds the connection: the sender's end of the job is
        // not taken either, and is never answered. Only a reset ends it.
        std::vector<pollfd> descriptors{{c.descriptor, static_cast<short>(takes && !throttled ? POLLIN : 0), 0},
                                        {s.faults.wake, POLLIN, 0}};
        if (!othersWait && idleLimit > 0) {
            for (const pollfd& l : s.listeners) descriptors.push_back({l.fd, POLLIN, 0});
        }
        long wait = -1;
        auto until = [&wait](long milliseconds) {
            milliseconds = std::max(0L, milliseconds);
            wait = wait < 0 ? milliseconds : std::min(wait, milliseconds);
        };
        if (unwritten) until(quietMilliseconds - millisecondsSince(lastByte));
        if (takes && idleLimit > 0) until(idleLimit - millisecondsSince(lastByte));
        if (othersWait && takes && !throttled && idleLimit > 0) until(idleLimit - static_cast<long>(keptWaiting));
        if (throttled) until(PrinterFaults::waitMilliseconds(pace, cps));
        timespec timeout{wait / 1000, (wait % 1000) * 1000000};
        const Clock::time_point waitStarted = Clock::now();
        const int ready = ppoll(descriptors.data(), descriptors.size(), wait < 0 ? nullptr : &timeout, &s.waiting);
        if (ready < 0 && errno != EINTR) {
            finishJob(s, c, mark, "");
            return Ending::Done;
        }
        if (othersWait && takes && !throttled) {
            keptWaiting += std::chrono::duration<double, std::milli>(Clock::now() - waitStarted).count();
        }
        if (stopAsked()) {
            if (!printArrived(s, c, error)) error = error.empty() ? "cannot be kept" : error;
            finishJob(s, c, mark, error);
            return Ending::Stop;
        }
        if (descriptors[1].revents & POLLIN) PrinterFaults::drainWake(s.faults);
        for (size_t i = 2; i < descriptors.size(); ++i) othersWait = othersWait || (descriptors[i].revents & POLLIN);
        const short seen = descriptors[0].revents;
        if (!takes && (seen & (POLLERR | POLLHUP))) {
            close(c.descriptor);  // the sender reset it; what it sent is not taken
            WebDoor::jobEnded(c.job, WebDoor::JobEnd::Reset);
            return Ending::Done;
        }
        if (takes && !throttled && (seen & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = recv(c.descriptor, buffer.data(), may, MSG_DONTWAIT);
            if (got > 0) {
                PrinterFaults::took(pace, cps, static_cast<size_t>(got));
                lastByte = Clock::now();
                if (othersWait)
                    keptWaiting = std::max(0.0, keptWaiting - static_cast<double>(got) * waitEachByteMakesGood);
                unwritten = true;
                if (!print(s, buffer.data(), static_cast<size_t>(got), error)) {
                    finishJob(s, c, mark, error);
                    return Ending::Done;
                }
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // The end of the job, or the sender broke it off: what came is printed.
            finishJob(s, c, mark, "");
            return Ending::Done;
        }
        if (unwritten && millisecondsSince(lastByte) >= quietMilliseconds) {
            if (!LiveOutput::keep(s.output, error)) {
                finishJob(s, c, mark, error);
                return Ending::Done;
            }
            writeOutput(s);
            unwritten = false;
        }
        if (!takes || idleLimit == 0) continue;
        if (millisecondsSince(lastByte) >= idleLimit) {
            const std::string how = "sent nothing for " + std::to_string(s.settings.idleTimeout) + " s";
            endForSilence(s, c, mark, how);
            return Ending::Done;
        }
        if (othersWait && keptWaiting >= static_cast<double>(idleLimit)) {
            const std::string how = "kept the printer waiting for its bytes " + std::to_string(s.settings.idleTimeout) +
                                    " s while another job waits";
            endForSilence(s, c, mark, how);
            return Ending::Done;
        }
    }
}

// At a stop: what has arrived on connections waiting their turn is printed too, for a short
// while; connections still left are reset.
void printWaiting(Server& s) {
    const Clock::time_point started = Clock::now();
    for (const pollfd& l : s.listeners) {
        Connection c;
        while (accept(s, l.fd, c)) {
            if (millisecondsSince(started) >= stopMilliseconds || !taking(s)) {
                const linger reset{1, 0};
                setsockopt(c.descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(c.descriptor);
                WebDoor::jobEnded(c.job, WebDoor::JobEnd::Reset);
                continue;
            }
            LiveOutput::Mark mark;
            std::string error;
            if (LiveOutput::startJob(s.output, c.job, mark, error) && !printArrived(s, c, error)) {
                if (error.empty()) error = "cannot be kept";
            }
            finishJob(s, c, mark, error);
            if (LiveOutput::changed(s.output)) writeOutput(s);  // with %j, each job its files
        }
    }
}

// Waits until a connection can be taken, or a stop is asked for. False on a stop.
bool waitForConnection(Server& s) {
    while (!stopAsked()) {
        if (actOnPanel(s)) writeOutput(s);
        std::vector<pollfd> descriptors = s.listeners;
        descriptors.push_back({s.faults.wake, POLLIN, 0});
        const int ready = ppoll(descriptors.data(), descriptors.size(), nullptr, &s.waiting);
        for (size_t i = 0; i < s.listeners.size(); ++i) s.listeners[i].revents = descriptors[i].revents;
        if (descriptors.back().revents & POLLIN) PrinterFaults::drainWake(s.faults);
        if (ready < 0 && errno != EINTR) return false;
        for (const pollfd& l : s.listeners) {
            if (l.revents & POLLIN) return true;
        }
    }
    return false;
}

LiveOutput::Setup outputSetup(const Options::Settings& s) {
    return {s.output,
            s.format,
            s.paperWidth,
            s.paperHeight,
            s.dpi,
            s.dots ? PageRenderer::Look::Dots : PageRenderer::Look::Font,
            s.faults.paperOutAfter};
}

}  // namespace

int run(const Options::Settings& settings) {
    PrinterFaults::Live faults(settings.faults);
    return run(settings, faults);
}

int run(const Options::Settings& settings, PrinterFaults::Live& faults) {
    std::string host;
    std::string port;
    Options::parseAddress(settings.listen, host, port);
    Server s(settings, faults);
    s.waiting = installStopSignals();
    std::string error;
    // A bad output name is told now, not at the first job.
    if (!LiveOutput::start(s.output, outputSetup(settings), error)) {
        Messages::tell(error);
        return 1;
    }
    std::vector<int> listeners;
    std::string where;
    const int cps = settings.faults.cps;
    const int receiveBuffer = cps > 0 ? std::clamp(cps, 1024, receiveBufferBytes) : receiveBufferBytes;
    if (!openListeners(host, port, receiveBuffer, listeners, where, error)) {
        Messages::tell(error);
        LiveOutput::end(s.output);
        return 1;
    }
    Messages::tell("listening on " + where);
    if (faults.offline) Messages::tell("off line: connections are taken, but no byte");
    if (!WebDoor::start(settings, faults, error)) {
        Messages::tell(error);
        for (int listener : listeners) close(listener);
        LiveOutput::end(s.output);
        return 1;
    }
    for (int listener : listeners) s.listeners.push_back({listener, POLLIN, 0});

    bool stopped = false;
    while (!stopped && waitForConnection(s)) {
        for (const pollfd& l : s.listeners) {
            Connection c;
            if (!(l.revents & POLLIN) || !accept(s, l.fd, c)) continue;
            stopped = serve(s, c) == Ending::Stop;
            if (stopped) break;
            if (LiveOutput::changed(s.output)) writeOutput(s);
        }
    }
    // What is left is written at once: a reader of a FIFO that takes nothing is not waited for.
    s.output.readerStallMilliseconds = stopStallMilliseconds;
    printWaiting(s);
    if (LiveOutput::changed(s.output)) writeOutput(s);
    WebDoor::stop();
    for (int listener : listeners) close(listener);
    LiveOutput::end(s.output);
    return s.fine ? 0 : 1;
}

}  // namespace PrintServer
