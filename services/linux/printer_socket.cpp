#include "printer_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "printer_failure.h"

namespace PrinterSocket {

namespace {

using LinuxPrinter::errorWords;
using LinuxPrinter::monotonicMilliseconds;

using Host::DeviceStatus;

// A printer takes a few kilobytes a second; a small send buffer lets a server that has
// stopped taking bytes be noticed after kilobytes, not megabytes.
constexpr int sendBufferBytes = 4096;
// How long the close waits for the server to read the rest and close its side.
constexpr long closeWaitMilliseconds = 2000;

std::atomic<int> socketDescriptor{-1};
long deadlineMilliseconds = 20000;
bool broken = false;  // after a reset, a close or a timeout nothing more is sent

// The bytes of the statement in progress. A signal handler may send them, so the
// positions are atomics and the send that moves `pendingSent` runs with the ending
// signals held back: no byte can go out twice.
uint8_t pending[8192];
std::atomic<std::size_t> pendingEnd{0};
std::atomic<std::size_t> pendingSent{0};

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void fail(std::string_view why) {
    broken = true;
    LinuxPrinter::noteFailure(why);
}

// Reads and drops whatever the server sent back; false when it has closed or reset.
bool serverStillThere(int fd, int& error) {
    char sink[512];
    for (;;) {
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {
            error = 0;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        error = errno;
        return false;
    }
}

// One send of what waits. -1 with errno set when nothing went out.
ssize_t sendSome(int fd, bool holdSignals) {
    const sigset_t held = endingSignals();
    sigset_t before;
    if (holdSignals) pthread_sigmask(SIG_BLOCK, &held, &before);
    const std::size_t from = pendingSent.load();
    const std::size_t to = pendingEnd.load();
    const ssize_t n = send(fd, pending + from, to - from, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int error = errno;
    if (n > 0) pendingSent.store(from + static_cast<std::size_t>(n));
    if (holdSignals) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

DeviceStatus sendPending() {
    const int fd = socketDescriptor.load();
    if (fd < 0 || broken) return DeviceStatus::Unavailable;
    int error = 0;
    if (!serverStillThere(fd, error)) {
        fail(error == 0 ? "the print server closed the connection" : errorWords(error));
        return DeviceStatus::OtherError;
    }
    long stalledSince = -1;
    while (pendingSent.load() < pendingEnd.load()) {
        const ssize_t n = sendSome(fd, true);
        if (n > 0) {
            stalledSince = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno == EPIPE ? "the print server closed the connection" : errorWords(errno));
            return DeviceStatus::OtherError;
        }
        const long now = monotonicMilliseconds();
        if (stalledSince < 0) stalledSince = now;
        const long waited = now - stalledSince;
        if (waited >= deadlineMilliseconds) {
            fail("the print server took no byte for " + std::to_string(deadlineMilliseconds) + " ms");
            return DeviceStatus::NotReady;
        }
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, static_cast<int>(deadlineMilliseconds - waited));
        if ((entry.revents & (POLLERR | POLLHUP)) != 0 && !serverStillThere(fd, error)) {
            fail(error == 0 ? "the print server closed the connection" : errorWords(error));
            return DeviceStatus::OtherError;
        }
    }
    const sigset_t held = endingSignals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    pendingSent.store(0);
    pendingEnd.store(0);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return DeviceStatus::Ok;
}

// Connects to one address within the time left; 0 or the reason it failed.
int connectTo(const addrinfo& address, long until, int& fdOut) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return errno;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        for (;;) {
            const long left = until - monotonicMilliseconds();
            if (left <= 0) {
                ::close(fd);
                return ETIMEDOUT;
            }
            pollfd entry{fd, POLLOUT, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) {
                const int error = errno;
                ::close(fd);
                return error;
            }
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) {
            ::close(fd);
            return error;
        }
    }
    fdOut = fd;
    return 0;
}

// Sends the rest, then FIN, then waits until the server closes or the time is up.
// Async-signal-safe.
void finish(bool holdSignals) noexcept {
    const int fd = socketDescriptor.exchange(-1);
    if (fd < 0) return;
    const long until = monotonicMilliseconds() +
                       (deadlineMilliseconds < closeWaitMilliseconds ? deadlineMilliseconds : closeWaitMilliseconds);
    if (!broken) {
        while (pendingSent.load() < pendingEnd.load()) {
            const ssize_t n = sendSome(fd, holdSignals);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            const long left = until - monotonicMilliseconds();
            if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) break;
            pollfd entry{fd, POLLOUT, 0};
            poll(&entry, 1, static_cast<int>(left));
        }
        shutdown(fd, SHUT_WR);
        // Reading on until the server's own FIN keeps anything it sends from turning the
        // close into a reset, which could throw away bytes not yet taken.
        char sink[512];
        for (;;) {
            const long left = until - monotonicMilliseconds();
            if (left <= 0) break;
            pollfd entry{fd, POLLIN, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }
    pendingSent.store(0);
    pendingEnd.store(0);
    ::close(fd);
}

}  // namespace

DeviceStatus open(const std::string& host, uint16_t port, long deadline) {
    deadlineMilliseconds = deadline;
    broken = false;
    pendingSent.store(0);
    pendingEnd.store(0);
    const long until = monotonicMilliseconds() + deadline;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (lookup != 0) {
        LinuxPrinter::noteFailure(lookup == EAI_SYSTEM ? errorWords(errno) : gai_strerror(lookup));
        return DeviceStatus::Unavailable;
    }
    int fd = -1;
    int error = 0;
    for (const addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) error = connectTo(*a, until, fd);
    freeaddrinfo(addresses);
    if (fd < 0) {
        LinuxPrinter::noteFailure(error == ETIMEDOUT ? "no answer within " + std::to_string(deadline) + " ms"
                                                     : errorWords(error));
        return DeviceStatus::Unavailable;
    }

    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    socketDescriptor.store(fd);
    return DeviceStatus::Ok;
}

DeviceStatus put(uint8_t byte) {
    if (socketDescriptor.load() < 0 || broken) return DeviceStatus::Unavailable;
    if (pendingEnd.load() == sizeof pending) {
        const DeviceStatus status = sendPending();
        if (status != DeviceStatus::Ok) return status;
    }
    const std::size_t end = pendingEnd.load();
    pending[end] = byte;
    pendingEnd.store(end + 1);
    return DeviceStatus::Ok;
}

DeviceStatus endStatement() {
    if (pendingEnd.load() == pendingSent.load()) return DeviceStatus::Ok;
    return sendPending();
}

void close() { finish(true); }

void closeFromSignal() noexcept { finish(false); }

bool isOpen() { return socketDescriptor.load() >= 0; }

}  // namespace PrinterSocket
