// A raw print server for tests: a TCP listener on 127.0.0.1 (or ::1), on a free port or a
// given one, that records what each connection brings and how many reads it took. It can be
// hostile: stop reading, reset or close a connection once it has a given number of bytes,
// read slowly (a few bytes at a time with a pause between reads, behind a small receive
// buffer), or listen and never accept.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TcpListener {
public:
    enum class Behaviour {
        Record,         // reads everything until the client closes
        StopReading,    // reads `afterBytes`, then never again (a printer that stopped)
        Reset,          // reads `afterBytes`, then resets the connection
        Close,          // reads `afterBytes`, then closes its side when more comes
        CloseOnceRead,  // reads `afterBytes` and closes at once (a server ending an idle connection)
        NeverAccept,    // listens, and leaves every connection in the accept queue
    };

    struct Options {
        Behaviour behaviour = Behaviour::Record;
        std::size_t afterBytes = 0;
        bool ipv6 = false;
        int receiveBuffer = 0;         // SO_RCVBUF of the connections (1: the smallest); 0 keeps the kernel's
        std::size_t bytesPerRead = 0;  // the most one recv takes; 0: all there is
        int pauseMs = 0;               // between two reads of a connection
        uint16_t port = 0;             // 0: a free one; else this one, taken over from one gone
        int backlog = 8;
    };

    struct Connection {
        std::string bytes;
        int reads = 0;  // recv calls that returned data
        bool clientClosed = false;
        bool serverEnded = false;  // this side stopped reading, reset or closed
    };

    explicit TcpListener(Behaviour behaviour = Behaviour::Record, std::size_t afterBytes = 0, bool ipv6 = false,
                         int receiveBuffer = 0)
        : TcpListener(Options{
              .behaviour = behaviour, .afterBytes = afterBytes, .ipv6 = ipv6, .receiveBuffer = receiveBuffer}) {}

    explicit TcpListener(const Options& options) : options_(options) {
        fd_ = ::socket(options.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        // A port a listener that went before had may still have connections in TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Set on the listener, so that the accepted connections have it from the handshake on.
        if (options.receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
        sockaddr_storage address{};
        socklen_t length;
        if (options.ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(options.port);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(options.port);
            length = sizeof *a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, options.backlog) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind or listen failed");
        }
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(options.ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~TcpListener() {
        stop_ = true;
        thread_.join();
        for (int c : open_) ::close(c);
        ::close(fd_);
    }

    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    uint16_t port() const { return port_; }
    std::string address() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    std::vector<Connection> connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // Every byte of every connection, in order.
    std::string allBytes() const {
        std::string all;
        for (const Connection& c : connections()) all += c.bytes;
        return all;
    }
    // Waits until the predicate over the connections holds; false after timeoutMs.
    bool waitUntil(const std::function<bool(const std::vector<Connection>&)>& ready, int timeoutMs = 5000) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return ready(connections_); });
    }
    bool waitForBytes(std::size_t count, int timeoutMs = 5000) const {
        return waitUntil([&](const auto&) { return totalLocked() >= count; }, timeoutMs);
    }
    // Waits until the server side has done what its behaviour says to the last connection.
    bool waitForServerEnd(int timeoutMs = 5000) const {
        return waitUntil([](const auto& cs) { return !cs.empty() && cs.back().serverEnded; }, timeoutMs);
    }
    bool waitForClientClose(int timeoutMs = 5000) const {
        return waitUntil([](const auto& cs) { return !cs.empty() && cs.back().clientClosed; }, timeoutMs);
    }
    // The time of the last read that brought bytes (for latency figures and deadlines).
    std::chrono::steady_clock::time_point lastReadAt() const {
        std::lock_guard lock(mutex_);
        return lastReadAt_;
    }

private:
    std::size_t totalLocked() const {
        std::size_t n = 0;
        for (const Connection& c : connections_) n += c.bytes.size();
        return n;
    }

    void serve() {
        using Clock = std::chrono::steady_clock;
        std::vector<pollfd> fds;
        std::vector<std::size_t> index;  // connection of each polled client
        while (!stop_) {
            // A listener that never accepts only waits to be stopped.
            const bool accepting = options_.behaviour != Behaviour::NeverAccept;
            fds.assign(1, pollfd{fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
            index.assign(1, 0);
            const Clock::time_point now = Clock::now();
            int timeoutMs = 20;
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                if (clients_[i] < 0) continue;
                if (nextReadAt_[i] > now) {  // still in its pause
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextReadAt_[i] - now).count();
                    timeoutMs = std::min(timeoutMs, static_cast<int>(left));
                    continue;
                }
                fds.push_back(pollfd{clients_[i], POLLIN, 0});
                index.push_back(i);
            }
            if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    std::lock_guard lock(mutex_);
                    clients_.push_back(c);
                    nextReadAt_.push_back(Clock::time_point{});
                    connections_.emplace_back();
                    changed_.notify_all();
                }
            }
            for (std::size_t k = 1; k < fds.size(); ++k)
                if (fds[k].revents != 0) readFrom(index[k]);
        }
    }

    void readFrom(std::size_t i) {
        const int c = clients_[i];
        char buffer[65536];
        std::size_t room = sizeof buffer;
        if (options_.bytesPerRead > 0) room = std::min(room, options_.bytesPerRead);
        if (options_.behaviour != Behaviour::Record) {
            std::lock_guard lock(mutex_);
            const std::size_t have = connections_[i].bytes.size();
            room = options_.afterBytes > have ? std::min(room, options_.afterBytes - have) : 0;
        }
        if (room == 0) {
            act(i);
            return;
        }
        const ssize_t n = ::recv(c, buffer, room, 0);
        bool allRead = false;
        {
            std::lock_guard lock(mutex_);
            if (n > 0) {
                connections_[i].bytes.append(buffer, static_cast<std::size_t>(n));
                ++connections_[i].reads;
                lastReadAt_ = std::chrono::steady_clock::now();
                if (options_.pauseMs > 0) nextReadAt_[i] = lastReadAt_ + std::chrono::milliseconds(options_.pauseMs);
                allRead = options_.behaviour == Behaviour::CloseOnceRead &&
                          connections_[i].bytes.size() >= options_.afterBytes;
            } else {
                connections_[i].clientClosed = true;
                ::close(c);
                clients_[i] = -1;
            }
            changed_.notify_all();
        }
        if (allRead) act(i);
    }

    // The connection has its bytes: stop reading, reset or close.
    void act(std::size_t i) {
        const int c = clients_[i];
        if (options_.behaviour == Behaviour::Reset) {
            linger hard{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(c);
        } else if (options_.behaviour == Behaviour::Close || options_.behaviour == Behaviour::CloseOnceRead) {
            ::close(c);
        } else {
            open_.push_back(c);  // held open, never read again
        }
        clients_[i] = -1;
        std::lock_guard lock(mutex_);
        connections_[i].serverEnded = true;
        changed_.notify_all();
    }

    Options options_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> clients_;                                       // -1 once done with
    std::vector<std::chrono::steady_clock::time_point> nextReadAt_;  // of each client, after a pause
    std::vector<int> open_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Connection> connections_;
    std::chrono::steady_clock::time_point lastReadAt_{};
};
