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

#include "error_words.h"
#include "failure_note.h"
#include "monotonic_clock.h"
#include "printer_deadline.h"
#include "printer_wait.h"
#include "socket_address.h"
#include "tcp_connect.h"

namespace PrinterSocket {

namespace {

using Host::DeviceStatus;
using MonotonicClock::milliseconds;

// A printer takes a few kilobytes a second; a small send buffer lets a server that has
// stopped taking bytes be noticed after kilobytes, not megabytes.
constexpr int sendBufferBytes = 4096;
// An unconfirmed close waits no longer than this for the server to take the rest.
constexpr long unconfirmedWaitMilliseconds = 2000;
// How often a wait looks at what the server has acknowledged, which wakes no poll.
constexpr int lookMilliseconds = 50;

// A signal handler that lets the printer go closes it, so it is an atomic.
std::atomic<int> socketDescriptor{-1};
SocketAddress::Address serverAddress;  // for a new connection when the server closed an idle one
long deadlineMilliseconds = PrinterDeadline::defaultMilliseconds;
bool broken = false;  // after a reset, a close or a timeout nothing more is sent

// The bytes of the statement in progress. Only the program sends them, from the one loop
// in sendPending, and notes each send before it looks at the signals again: no byte can
// go out twice, whatever signal comes when.
uint8_t pending[8192];
std::size_t pendingEnd = 0;
std::size_t pendingSent = 0;

// What the server has taken, for the deadline, which runs from the last byte it took: the
// last byte its system acknowledged. How fast the server reads what its system took cannot
// be seen here: its window opens again only once a good part of its buffer is free.
long long handedOver = 0;  // bytes the system took from us on this connection
long long taken = 0;       // of those, the bytes the server has acknowledged
long takenAt = 0;          // when `taken` last grew, or the server was last owed nothing

template <typename Words>
void fail(Words words) {
    broken = true;
    FailureNote::note(words());
}

std::string closedOrError(int error) {
    return error == 0 || error == EPIPE ? "the print server closed the connection" : ErrorWords::of(error);
}

// Bytes sent and not yet acknowledged by the server, the end of the stream counting as one.
long long unacknowledged(int fd) {
    int owed = 0;
    return ioctl(fd, SIOCOUTQ, &owed) == 0 ? owed : 0;
}

// `owed`: what the server is owed now. A server owed nothing is not late.
void noteProgress(long long owed, bool idleRestartsTheClock) {
    const long long nowTaken = handedOver - owed;
    if (nowTaken > taken || (owed == 0 && idleRestartsTheClock)) takenAt = milliseconds();
    if (nowTaken > taken) taken = nowTaken;
}

bool deadlinePassed() { return milliseconds() - takenAt >= deadlineMilliseconds; }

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
    const ssize_t n = send(fd, pending + pendingSent, pendingEnd - pendingSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
        pendingSent += static_cast<std::size_t>(n);
        handedOver += n;
    }
    return n;
}

void emptyPending() { pendingSent = pendingEnd = 0; }

DeviceStatus connectAgain(int& fd);

// Sends what waits, on `fd` or on the connection that replaces it, looking at the signals
// between two sends unless the program is ending already. The wait for a server that takes
// nothing ends at the deadline from the last byte it took (NotReady), or at `stopAt` when
// that is set: the unconfirmed close.
DeviceStatus sendPending(int& fd, long stopAt) {
    const bool ending = stopAt >= 0;
    if (!ending) PrinterWait::lookForEnd();
    int error = 0;
    bool closed = false;
    if (!serverStillThere(fd, error, closed)) {
        // Print servers close a connection left idle for a while. One that took every byte
        // and then closed its side is owed nothing: the next bytes go on a new connection.
        const bool owedNothing = closed && unacknowledged(fd) == 0;
        if (owedNothing && pendingSent == pendingEnd) return DeviceStatus::Ok;
        if (!owedNothing || ending) {
            fail([&] { return closedOrError(error); });
            return DeviceStatus::OtherError;
        }
        if (const DeviceStatus status = connectAgain(fd); status != DeviceStatus::Ok) return status;
    }
    noteProgress(unacknowledged(fd), true);
    while (pendingSent < pendingEnd) {
        const ssize_t n = sendSome(fd);
        const int sendError = n < 0 ? errno : 0;
        if (!ending) PrinterWait::lookForEnd();
        if (n > 0 || sendError == EINTR) continue;
        if (n < 0 && sendError != EAGAIN && sendError != EWOULDBLOCK) {
            fail([&] { return closedOrError(sendError); });
            return DeviceStatus::OtherError;
        }
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, lookMilliseconds);
        if ((entry.revents & (POLLERR | POLLHUP)) != 0 && !serverStillThere(fd, error, closed)) {
            fail([&] { return closedOrError(error); });
            return DeviceStatus::OtherError;
        }
        noteProgress(unacknowledged(fd), false);
        if (deadlinePassed()) {
            fail([] { return "the print server took no byte for " + std::to_string(deadlineMilliseconds) + " ms"; });
            return DeviceStatus::NotReady;
        }
        if (ending && milliseconds() >= stopAt) return DeviceStatus::NotReady;
    }
    emptyPending();
    return DeviceStatus::Ok;
}

std::string noConfirmation(long long owed) {
    const std::string limit = std::to_string(deadlineMilliseconds) + " ms";
    // The end of the stream is the one owed unit that is no byte.
    return owed > 1
               ? "the print server took no byte for " + limit + ", " + std::to_string(owed - 1) + " bytes not taken"
               : "the print server did not close the connection within " + limit +
                     " of its last byte, so the end of the job is not confirmed";
}

// After the end of the stream has gone out: Ok once the server has acknowledged every
// byte and closed its side.
DeviceStatus awaitServerEnd(int fd, long stopAt) {
    bool closed = false;
    for (;;) {
        if (stopAt < 0) PrinterWait::lookForEnd();
        int error = 0;
        if (!serverStillThere(fd, error, closed) && !closed) {
            fail([&] {
                return error == ECONNRESET ? "the print server reset the connection before it had every byte"
                                           : ErrorWords::of(error);
            });
            return DeviceStatus::OtherError;
        }
        const long long owed = unacknowledged(fd);
        if (owed == 0 && closed) return DeviceStatus::Ok;
        noteProgress(owed, false);
        if (deadlinePassed()) {
            fail([&] { return noConfirmation(owed); });
            return DeviceStatus::NotReady;
        }
        if (stopAt >= 0 && milliseconds() >= stopAt) return DeviceStatus::NotReady;
        // A closed side reads as readable for good: then only the time passes.
        pollfd entry{fd, POLLIN, 0};
        poll(closed ? nullptr : &entry, closed ? 0 : 1, lookMilliseconds);
    }
}

// Sends the rest, then the end of the stream, and waits until the server has it all, or
// until `stopAt` when that is set. The descriptor stays the program's until the end, so
// that an end on a signal that comes meanwhile finishes the same connection.
DeviceStatus finish(long stopAt) {
    int fd = socketDescriptor.load();
    if (fd < 0) return DeviceStatus::Ok;
    DeviceStatus status = broken ? DeviceStatus::OtherError : DeviceStatus::Ok;
    if (!broken) {
        status = sendPending(fd, stopAt);
        if (status == DeviceStatus::Ok) {
            shutdown(fd, SHUT_WR);
            status = awaitServerEnd(fd, stopAt);
        }
    }
    emptyPending();
    if (socketDescriptor.exchange(-1) == fd) ::close(fd);
    return status;
}

// A connection to the server within the deadline.
TcpConnect::Attempt connectToServer(long deadline) {
    TcpConnect::Attempt attempt = TcpConnect::to(serverAddress.host, serverAddress.port, milliseconds() + deadline);
    if (attempt.descriptor < 0) return attempt;
    const int on = 1;
    setsockopt(attempt.descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(attempt.descriptor, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    handedOver = taken = 0;
    takenAt = milliseconds();
    return attempt;
}

// After the server closed an idle connection: a new one, tried again until the deadline
// while the server does not take it (a server that restarts refuses for a moment).
DeviceStatus connectAgain(int& fd) {
    const long until = milliseconds() + deadlineMilliseconds;
    TcpConnect::Attempt attempt;
    for (long left = deadlineMilliseconds; left > 0; left = until - milliseconds()) {
        PrinterWait::lookForEnd();
        attempt = connectToServer(left);
        if (attempt.descriptor >= 0) break;
        poll(nullptr, 0, 100);
    }
    if (attempt.descriptor < 0) {
        fail([&] {
            return "the print server closed the connection, and no new one was taken within " +
                   std::to_string(deadlineMilliseconds) + " ms: " + TcpConnect::failure(attempt, deadlineMilliseconds);
        });
        return DeviceStatus::NotReady;
    }
    socketDescriptor.store(attempt.descriptor);
    ::close(fd);
    fd = attempt.descriptor;
    return DeviceStatus::Ok;
}

DeviceStatus open(std::string_view hostAndPort, long deadline) {
    serverAddress = SocketAddress::parse(hostAndPort);
    if (!serverAddress.valid) {
        FailureNote::note("not a print server address; socket://HOST[:PORT] is meant, or ./ for a file");
        return DeviceStatus::Unavailable;
    }
    deadlineMilliseconds = deadline;
    broken = false;
    emptyPending();
    const TcpConnect::Attempt attempt = connectToServer(deadline);
    if (attempt.descriptor < 0) {
        FailureNote::note(TcpConnect::failure(attempt, deadline));
        return DeviceStatus::Unavailable;
    }
    socketDescriptor.store(attempt.descriptor);
    return DeviceStatus::Ok;
}

DeviceStatus endStatement() {
    int fd = socketDescriptor.load();
    if (fd < 0 || broken) return DeviceStatus::Unavailable;
    if (pendingEnd == pendingSent) return DeviceStatus::Ok;
    return sendPending(fd, -1);
}

DeviceStatus put(uint8_t byte) {
    if (socketDescriptor.load() < 0 || broken) return DeviceStatus::Unavailable;
    if (pendingEnd == sizeof pending) {
        const DeviceStatus status = endStatement();
        if (status != DeviceStatus::Ok) return status;
    }
    pending[pendingEnd++] = byte;
    return DeviceStatus::Ok;
}

DeviceStatus closeConfirmed() { return finish(-1); }

void closeUnconfirmed() {
    const long wait =
        deadlineMilliseconds < unconfirmedWaitMilliseconds ? deadlineMilliseconds : unconfirmedWaitMilliseconds;
    finish(milliseconds() + wait);
}

// What the system has taken still goes out after the close; what waits here does not.
void letGo() noexcept {
    const int fd = socketDescriptor.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace

const PrinterKind::Operations kind{
    open, put, endStatement, PrinterKind::nothingWaits, closeConfirmed, closeUnconfirmed, letGo, true};

}  // namespace PrinterSocket
