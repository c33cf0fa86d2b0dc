// Reads from a descriptor until `count` bytes have come or none came for `waitMilliseconds`.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

inline std::string readUpTo(int fd, std::size_t count, int waitMilliseconds) {
    std::string got;
    while (got.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, waitMilliseconds) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}
