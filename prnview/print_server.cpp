/*
 * Listens on TCP, appends the bytes of one connection after another to a single temporary spool
 * file, and renders the whole spool again after each connection that brought bytes. Connections
 * are served one at a time; others wait in the kernel's queue meanwhile. A stop signal is let in
 * only during waitForInput, whose false result travels up through receive to run. Then the bytes
 * that have already arrived are collected and rendered one last time before the sockets and the
 * spool are closed.
 */
#include "print_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "render_file.h"

namespace PrintServer {

namespace {

constexpr int backlog = 8;
constexpr size_t readSize = 1 << 16;

// Of a type that a signal handler may write while the main code reads it. It is not reset, so once
// set, each later waitForInput returns false at once.
volatile sig_atomic_t stopRequested = 0;

extern "C" void requestStop(int) { stopRequested = 1; }

// SIGINT and SIGTERM only stop the server while it waits: they are blocked everywhere else,
// so that a rendering in progress always completes.
sigset_t installStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a pipe whose reader has gone, as stderr may be, then fails with an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t waiting;
    // Saves the mask the process started with; less the two stop signals, it becomes the mask for
    // ppoll. Other signals that were blocked at the start stay blocked there.
    sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    return waiting;
}

// Waits until one of the descriptors can be read, or a stop is asked for. False on a stop.
bool waitForInput(std::vector<pollfd>& descriptors, const sigset_t& waiting) {
    while (!stopRequested) {
        for (pollfd& d : descriptors) d.revents = 0;
        // Swaps the mask and waits in one step. A signal that came after the test of stopRequested
        // is still pending, so it interrupts this call and the loop sees the flag; unblocking
        // separately before the wait could miss it and sleep on.
        const int ready = ppoll(descriptors.data(), descriptors.size(), nullptr, &waiting);
        if (ready > 0) return true;
        // Any other failure of the wait also counts as a stop for the callers.
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

std::string addressText(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    // Brackets keep the colons of an IPv6 address apart from a port written after it.
    return address->sa_family == AF_INET6 ? std::string("[") + host + "]" : host;
}

int boundPort(int descriptor) {
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Binds every address HOST stands for (without HOST: the loopback addresses of IPv4 and IPv6),
// all on one port: with port 0, on the port the first one got. Addresses of a family this
// machine does not have are passed over.
bool openListeners(const std::string& host, std::string port, std::vector<int>& listeners,
                   std::string& where, std::string& error) {
    const std::vector<std::string> hosts =
        host.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{host};
    for (const std::string& name : hosts) {
        addrinfo hints {};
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
            // Non-blocking, because takeWhatArrived accepts until nothing is left and would
            // otherwise hang on an empty queue.
            const int descriptor =
                socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (descriptor < 0) {
                if (errno == EAFNOSUPPORT) continue;
                error = std::string("cannot open a socket: ") + std::strerror(errno);
                freeaddrinfo(found);
                return false;
            }
            const int on = 1;
            setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // Otherwise a socket bound to :: could claim the IPv4 side of the port too, and clash
            // with an IPv4 listener there.
            if (a->ai_family == AF_INET6) setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            if (bind(descriptor, a->ai_addr, a->ai_addrlen) != 0 || listen(descriptor, backlog) != 0) {
                // Saved first, as close may change errno.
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

// Takes one connection's bytes to its end, or to a stop, onto the spool. False on a stop.
bool receive(int connection, FILE* spool, const sigset_t& waiting, bool& received) {
    std::vector<pollfd> descriptors{{connection, POLLIN, 0}};
    std::vector<uint8_t> buffer(readSize);
    while (waitForInput(descriptors, waiting)) {
        const ssize_t got = read(connection, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;  // the end of the job, or a reset: what came is kept
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), spool) != static_cast<size_t>(got)) {
            return true;
        }
        // Set only once bytes are in the spool and left alone otherwise, so a connection that
        // closes without sending causes no new rendering.
        received = true;
    }
    return false;
}

// At a stop: the bytes that have already arrived, on the open connection and on those
// waiting to be taken, are printed too.
void takeWhatArrived(int connection, const std::vector<pollfd>& listeners, FILE* spool, bool& received) {
    std::vector<int> connections;
    // The open connection goes first, so that the rest of its job follows directly on what receive
    // has already spooled.
    if (connection >= 0) connections.push_back(connection);
    for (const pollfd& l : listeners) {
        int waitingConnection = -1;
        while ((waitingConnection = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
            connections.push_back(waitingConnection);
        }
    }
    std::vector<uint8_t> buffer(readSize);
    for (const int c : connections) {
        ssize_t got = 0;
        // MSG_DONTWAIT is needed for the open connection, whose socket blocks. The loop ends when
        // nothing more is there at the moment, even if the sender has not finished.
        while ((got = recv(c, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
            if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), spool) != static_cast<size_t>(got)) break;
            received = true;
        }
        // The open connection stays the caller's to close; run passes -1 when there is none.
        if (c != connection) close(c);
    }
}

// Renders everything received so far, from the first byte, so the pages are those of one
// continuous stream.
bool renderSpool(FILE* spool, const Options::Settings& settings, std::set<std::string>& told) {
    // Brings out a failed write, such as on a full disk, before rewind clears the stream's error
    // state.
    if (std::fflush(spool) != 0) {
        std::fprintf(stderr, "prnview: cannot keep the received bytes: %s\n", std::strerror(errno));
        return false;
    }
    std::rewind(spool);
    const RenderFile::Outcome outcome = RenderFile::render(spool, "the received bytes", settings, &told);
    // Puts the next connection's bytes after the old ones, and gives the stream the repositioning
    // it needs between reading and writing. After jobs of 300 and 200 bytes, the second rendering
    // starts from byte 0 of 500.
    std::fseek(spool, 0, SEEK_END);
    if (!outcome.fine) {
        std::fprintf(stderr, "prnview: %s\n", outcome.error.c_str());
        return false;
    }
    std::fprintf(stderr, "prnview: wrote %s, %d page%s from %lld bytes\n", settings.output.c_str(),
                 outcome.pages, outcome.pages == 1 ? "" : "s", static_cast<long long>(outcome.bytes));
    return true;
}

}  // namespace

// Splits at the last colon: "9100" gives an empty host, "[::1]:9100" gives ::1 and 9100.
// "::1:9100" is refused for its missing brackets, ":9100" for its empty host and "[localhost]:80"
// because brackets must hold an IPv6 address. host and port are overwritten even when the result
// is false.
bool parseAddress(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    host = colon == std::string::npos ? "" : text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find(':') == std::string::npos) return false;
    } else if (host.find_first_of(":[]") != std::string::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    if (colon != std::string::npos && host.empty()) return false;
    // At most five digits keeps stoi within int, so 99999 is converted and then refused by the
    // range test. Port 0 passes and lets the system choose.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(port) <= 65535;
}

int run(const Options::Settings& settings) {
    std::string host;
    std::string port;
    parseAddress(settings.listen, host, port);
    // Done before the sockets are opened: a stop during the set-up is not lost but takes effect at
    // the first wait.
    const sigset_t waiting = installStopSignals();
    std::vector<int> listeners;
    std::string where;
    std::string error;
    if (!openListeners(host, port, listeners, where, error)) {
        std::fprintf(stderr, "prnview: %s\n", error.c_str());
        return 1;
    }
    // The system removes this file when it is closed or the program ends normally.
    FILE* spool = std::tmpfile();
    if (!spool) {
        std::fprintf(stderr, "prnview: cannot keep the received bytes: %s\n", std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "prnview: listening on %s\n", where.c_str());

    std::vector<pollfd> descriptors;
    for (int listener : listeners) descriptors.push_back({listener, POLLIN, 0});
    std::set<std::string> told;
    // Holds the result of the latest rendering only. As each one covers the whole spool, a later
    // success makes up for an earlier failure; with nothing received the exit status is 0.
    bool fine = true;
    bool unwritten = false;  // bytes received since the output was last written
    bool stopped = false;
    while (!stopped) {
        if (!waitForInput(descriptors, waiting)) {
            takeWhatArrived(-1, descriptors, spool, unwritten);
            break;
        }
        for (const pollfd& d : descriptors) {
            if (!(d.revents & POLLIN)) continue;
            // Unlike the listeners, this socket blocks; receive reads it only after ppoll has
            // reported it ready.
            const int connection = accept4(d.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            stopped = !receive(connection, spool, waiting, unwritten);
            // Must come before the close, since it still reads from this connection.
            if (stopped) takeWhatArrived(connection, descriptors, spool, unwritten);
            close(connection);
            if (stopped) break;
            if (unwritten) {
                fine = renderSpool(spool, settings, told);
                // Cleared even after a failed rendering, so the next attempt waits for new bytes.
                unwritten = false;
            }
        }
    }
    // Reached after a stop, for bytes that receive or takeWhatArrived added since the last
    // rendering.
    if (unwritten) fine = renderSpool(spool, settings, told);
    for (int listener : listeners) close(listener);
    std::fclose(spool);
    return fine ? 0 : 1;
}

}  // namespace PrintServer
