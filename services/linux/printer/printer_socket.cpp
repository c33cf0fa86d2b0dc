#include "printer_socket.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "printer_failure.h"
#include "signals.h"
#include "socket_address.h"

namespace PrinterSocket {

namespace {

using Host::DeviceStatus;
using LinuxPrinter::errorWords;
using LinuxPrinter::monotonicMilliseconds;

// A printer takes a few kilobytes a second; a small send buffer lets a server that has
// stopped taking bytes be noticed after kilobytes, not megabytes.
constexpr int sendBufferBytes = 4096;
// The end on a signal waits no longer than this for the server to take the rest.
constexpr long signalEndWaitMilliseconds = 2000;
// How often a wait looks at what the server has acknowledged, which wakes no poll.
constexpr int lookMilliseconds = 50;

std::atomic<int> socketDescriptor{-1};
SocketAddress::Address serverAddress;  // for a new connection when the server closed an idle one
long deadlineMilliseconds = LinuxPrinter::defaultDeadlineMilliseconds;
bool broken = false;  // after a reset, a close or a timeout nothing more is sent

// The bytes of the statement in progress. A signal handler may send them, so the
// positions are atomics and the send that moves `pendingSent` runs with the ending
// signals held back: no byte can go out twice.
uint8_t pending[8192];
std::atomic<std::size_t> pendingEnd{0};
std::atomic<std::size_t> pendingSent{0};

// What the server has taken, for the deadline, which runs from the last byte it took.
long long handedOver = 0;  // bytes the system took from us on this connection
long long taken = 0;       // of those, the bytes the server has acknowledged
long takenAt = 0;          // when `taken` last grew, or the server was last owed nothing

// A failure from a signal handler is not put into words: that would allocate.
template <typename Words>
void fail(bool inHandler, Words words) {
    broken = true;
    if (!inHandler) LinuxPrinter::noteFailure(words());
}

std::string closedOrError(int error) {
    return error == 0 || error == EPIPE ? "the print server closed the connection" : errorWords(error);
}

// Bytes sent and not yet acknowledged by the server, the end of the stream counting as one.
long long unacknowledged(int fd) {
    int owed = 0;
    return ioctl(fd, SIOCOUTQ, &owed) == 0 ? owed : 0;
}

// `owed`: what the server is owed now. A server owed nothing is not late.
void noteProgress(long long owed, bool idleRestartsTheClock) {
    const long long nowTaken = handedOver - owed;
    if (nowTaken > taken || (owed == 0 && idleRestartsTheClock)) takenAt = monotonicMilliseconds();
    if (nowTaken > taken) taken = nowTaken;
}

bool deadlinePassed() { return monotonicMilliseconds() - takenAt >= deadlineMilliseconds; }

// Reads and drops whatever the server sent back. False when it has closed its side
// (`closed`) or reset the connection (`error`).
bool serverStillThere(int fd, int& error, bool& closed) {
    char sink[512];
    for (;;) {
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {
            error = 0;
            closed = true;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        error = errno;
        return false;
    }
}

// One send of what waits. -1 with errno set when nothing went out.
ssize_t sendSome(int fd) {
    const Signals::EndingHeld held;
    const std::size_t from = pendingSent.load();
    const std::size_t to = pendingEnd.load();
    const ssize_t n = send(fd, pending + from, to - from, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        pendingSent.store(from + static_cast<std::size_t>(n));
        handedOver += n;
    }
    return n;
}

void emptyPending() {
    const Signals::EndingHeld held;
    pendingSent.store(0);
    pendingEnd.store(0);
}

DeviceStatus connectAgain(int& fd);

// Sends what waits, on `fd` or on the connection that replaces it. The wait for a server
// that takes nothing ends at the deadline from the last byte it took (NotReady), or at
// `stopAt` when that is set.
DeviceStatus sendPending(int& fd, bool inHandler, long stopAt) {
    int error = 0;
    bool closed = false;
    if (!serverStillThere(fd, error, closed)) {
        // Print servers close a connection left idle for a while. One that took every byte
        // and then closed its side is owed nothing: the next bytes go on a new connection.
        const bool owedNothing = closed && unacknowledged(fd) == 0;
        if (owedNothing && pendingSent.load() == pendingEnd.load()) return DeviceStatus::Ok;
        if (owedNothing && !inHandler) {
            if (const DeviceStatus status = connectAgain(fd); status != DeviceStatus::Ok) return status;
        } else {
            fail(inHandler, [&] { return closedOrError(error); });
            return DeviceStatus::OtherError;
        }
    }
    noteProgress(unacknowledged(fd), true);
    while (pendingSent.load() < pendingEnd.load()) {
        const ssize_t n = sendSome(fd);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int sendError = errno;
            fail(inHandler, [&] { return closedOrError(sendError); });
            return DeviceStatus::OtherError;
        }
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, lookMilliseconds);
        if ((entry.revents & (POLLERR | POLLHUP)) != 0 && !serverStillThere(fd, error, closed)) {
            fail(inHandler, [&] { return closedOrError(error); });
            return DeviceStatus::OtherError;
        }
        noteProgress(unacknowledged(fd), false);
        if (deadlinePassed()) {
            fail(inHandler, [] { return "the print server took no byte for " + std::to_string(deadlineMilliseconds) + " ms"; });
            return DeviceStatus::NotReady;
        }
        if (stopAt >= 0 && monotonicMilliseconds() >= stopAt) return DeviceStatus::NotReady;
    }
    emptyPending();
    return DeviceStatus::Ok;
}

// After the end of the stream has gone out: Ok once the server has acknowledged every
// byte and closed its side.
DeviceStatus awaitServerEnd(int fd, bool inHandler, long stopAt) {
    bool closed = false;
    for (;;) {
        int error = 0;
        if (!serverStillThere(fd, error, closed) && !closed) {
            fail(inHandler, [&] {
                return error == ECONNRESET ? "the print server reset the connection before it had every byte"
                                           : errorWords(error);
            });
            return DeviceStatus::OtherError;
        }
        const long long owed = unacknowledged(fd);
        if (owed == 0 && closed) return DeviceStatus::Ok;
        noteProgress(owed, false);
        if (deadlinePassed()) {
            fail(inHandler, [&] {
                const std::string limit = std::to_string(deadlineMilliseconds) + " ms";
                // The end of the stream is the one owed unit that is no byte.
                return owed > 1 ? "the print server took no byte for " + limit + ", " + std::to_string(owed - 1) +
                                      " bytes not taken"
                                : "the print server did not close the connection within " + limit +
                                      " of its last byte, so the end of the job is not confirmed";
            });
            return DeviceStatus::NotReady;
        }
        if (stopAt >= 0 && monotonicMilliseconds() >= stopAt) return DeviceStatus::NotReady;
        // A closed side reads as readable for good: then only the time passes.
        pollfd entry{fd, POLLIN, 0};
        poll(closed ? nullptr : &entry, closed ? 0 : 1, lookMilliseconds);
    }
}

// Sends the rest, then the end of the stream, and waits until the server has it all.
// Async-signal-safe when `inHandler`.
DeviceStatus finish(bool inHandler) noexcept {
    int fd = socketDescriptor.exchange(-1);
    if (fd < 0) return DeviceStatus::Ok;
    DeviceStatus status = broken ? DeviceStatus::OtherError : DeviceStatus::Ok;
    if (!broken) {
        const long wait = deadlineMilliseconds < signalEndWaitMilliseconds ? deadlineMilliseconds
                                                                           : signalEndWaitMilliseconds;
        const long stopAt = inHandler ? monotonicMilliseconds() + wait : -1;
        status = sendPending(fd, inHandler, stopAt);
        if (status == DeviceStatus::Ok) {
            shutdown(fd, SHUT_WR);
            status = awaitServerEnd(fd, inHandler, stopAt);
        }
    }
    emptyPending();
    ::close(fd);
    return status;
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

// A connection to the server within the deadline: its descriptor, or -1 with the reason
// (`error`, or a word of the name service in `lookupFailure`).
int connectToServer(long deadline, int& error, std::string& lookupFailure) {
    const long until = monotonicMilliseconds() + deadline;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(serverAddress.port);
    const int lookup = getaddrinfo(serverAddress.host.c_str(), service.c_str(), &hints, &addresses);
    if (lookup != 0) {
        lookupFailure = lookup == EAI_SYSTEM ? errorWords(errno) : gai_strerror(lookup);
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) error = connectTo(*a, until, fd);
    freeaddrinfo(addresses);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    handedOver = taken = 0;
    takenAt = monotonicMilliseconds();
    return fd;
}

std::string noConnection(int error, long deadline) {
    return error == ETIMEDOUT ? "no answer within " + std::to_string(deadline) + " ms" : errorWords(error);
}

// After the server closed an idle connection: a new one, tried again until the deadline
// while the server does not take it (a server that restarts refuses for a moment). The
// program's descriptor becomes the new one, unless the close has taken it already.
DeviceStatus connectAgain(int& fd) {
    const long until = monotonicMilliseconds() + deadlineMilliseconds;
    int error = 0;
    std::string lookupFailure;
    int fresh = -1;
    for (long left = deadlineMilliseconds; fresh < 0 && left > 0; left = until - monotonicMilliseconds()) {
        lookupFailure.clear();
        fresh = connectToServer(left, error, lookupFailure);
        if (fresh < 0) poll(nullptr, 0, 100);
    }
    if (fresh < 0) {
        fail(false, [&] {
            return "the print server closed the connection, and no new one was taken within " +
                   std::to_string(deadlineMilliseconds) +
                   " ms: " + (lookupFailure.empty() ? noConnection(error, deadlineMilliseconds) : lookupFailure);
        });
        return DeviceStatus::NotReady;
    }
    {
        const Signals::EndingHeld held;  // a handler finds either connection whole
        int expected = fd;
        socketDescriptor.compare_exchange_strong(expected, fresh);
    }
    ::close(fd);
    fd = fresh;
    return DeviceStatus::Ok;
}

DeviceStatus open(std::string_view hostAndPort, long deadline) {
    serverAddress = SocketAddress::parse(hostAndPort);
    if (!serverAddress.valid) {
        LinuxPrinter::noteFailure("not a print server address; socket://HOST[:PORT] is meant, or ./ for a file");
        return DeviceStatus::Unavailable;
    }
    deadlineMilliseconds = deadline;
    broken = false;
    emptyPending();
    int error = 0;
    std::string lookupFailure;
    const int fd = connectToServer(deadline, error, lookupFailure);
    if (fd < 0) {
        LinuxPrinter::noteFailure(lookupFailure.empty() ? noConnection(error, deadline) : lookupFailure);
        return DeviceStatus::Unavailable;
    }
    socketDescriptor.store(fd);
    return DeviceStatus::Ok;
}

DeviceStatus endStatement() {
    int fd = socketDescriptor.load();
    if (fd < 0 || broken) return DeviceStatus::Unavailable;
    if (pendingEnd.load() == pendingSent.load()) return DeviceStatus::Ok;
    return sendPending(fd, false, -1);
}

DeviceStatus put(uint8_t byte) {
    if (socketDescriptor.load() < 0 || broken) return DeviceStatus::Unavailable;
    if (pendingEnd.load() == sizeof pending) {
        const DeviceStatus status = endStatement();
        if (status != DeviceStatus::Ok) return status;
    }
    const std::size_t end = pendingEnd.load();
    pending[end] = byte;
    pendingEnd.store(end + 1);
    return DeviceStatus::Ok;
}

DeviceStatus noJobs() { return DeviceStatus::Ok; }

DeviceStatus close() { return finish(false); }

void closeFromSignal() noexcept { finish(true); }

}  // namespace

const PrinterKind::Operations kind{"socket://", open, put, endStatement, noJobs, close, closeFromSignal, nullptr};

}  // namespace PrinterSocket
