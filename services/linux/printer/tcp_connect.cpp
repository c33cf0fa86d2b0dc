/*
 * Resolves a host and tries its addresses one after another with non-blocking connects, all
 * against the same end time `until`. The first success ends the loop and hands its descriptor to
 * the caller, who has to close it. A failed attempt keeps either the lookup's words or the last
 * errno value, which failure() turns into text.
 */
#include "tcp_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "error_words.h"
#include "monotonic_clock.h"

namespace TcpConnect {

namespace {

// Waits for a connect in progress; 0 or the reason it failed.
int awaitConnect(int fd, long until) {
    for (;;) {
        // Worked out anew each round, so a signal that interrupts poll does not lengthen the wait.
        const long left = until - MonotonicClock::milliseconds();
        if (left <= 0) return ETIMEDOUT;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return errno;
    }
    // Writable only means that the connect has ended, well or badly; SO_ERROR tells which.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error;
}

// Connects to one address within the time left; 0 or the reason it failed.
int connectTo(const addrinfo& address, long until, int& fdOut) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return errno;
    int error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    // An interrupted connect goes on in the background, so it is waited for like one in progress,
    // not called again.
    if (error == EINPROGRESS || error == EINTR) error = awaitConnect(fd, until);
    if (error != 0) {
        ::close(fd);
        return error;
    }
    fdOut = fd;
    return 0;
}

}  // namespace

Attempt to(const std::string& host, uint16_t port, long until) {
    Attempt attempt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (lookup != 0) {
        attempt.lookupFailure = lookup == EAI_SYSTEM ? ErrorWords::of(errno) : gai_strerror(lookup);
        return attempt;
    }
    for (const addrinfo* a = addresses; a != nullptr && attempt.descriptor < 0; a = a->ai_next)
        attempt.error = connectTo(*a, until, attempt.descriptor);
    freeaddrinfo(addresses);
    return attempt;
}

std::string failure(const Attempt& attempt, long deadlineMilliseconds) {
    // Looked at first because `error` is still 0 after a failed lookup.
    if (!attempt.lookupFailure.empty()) return attempt.lookupFailure;
    return attempt.error == ETIMEDOUT ? "no answer within " + std::to_string(deadlineMilliseconds) + " ms"
                                      : ErrorWords::of(attempt.error);
}

}  // namespace TcpConnect
