// A CUPS server that answers a few requests and then none: a loopback port in front of a real
// server's local socket that passes the first requests and their answers, and from the next
// request on passes nothing more either way, keeping every connection open. A server that
// is swapped out, or whose scheduler hangs, between two requests looks like this.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class StopsAnsweringProxy {
public:
    StopsAnsweringProxy(std::string serverSocket, int answers)
        : serverSocket_(std::move(serverSocket)), answersLeft_(answers) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StopsAnsweringProxy() {
        stop_ = true;
        thread_.join();
        for (const Pair& p : pairs_) {
            ::close(p.client);
            ::close(p.server);
        }
        ::close(listener_);
    }
    StopsAnsweringProxy(const StopsAnsweringProxy&) = delete;
    StopsAnsweringProxy& operator=(const StopsAnsweringProxy&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    // Whether a request came after the last one answered (and got nothing).
    bool wentSilent() const { return silent_; }

private:
    struct Pair {
        int client;
        int server;
    };

    int connectToServer() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, serverSocket_.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot reach the server's socket " + serverSocket_);
        return fd;
    }

    // Passes what one side has to the other; false once that side has closed. `interim`: set
    // when what passed is only an interim answer ("100 Continue", which invites the rest of
    // a request whose client waits for it), no answer to the request.
    static bool pass(int from, int to, bool* interim = nullptr) {
        char chunk[65536];
        const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        if (interim != nullptr) {
            const std::string_view passed(chunk, static_cast<std::size_t>(n));
            *interim = passed.size() > 12 && passed.substr(0, 7) == "HTTP/1." && passed.substr(8, 5) == " 100 " &&
                       passed.find("\r\n\r\n") == passed.size() - 4;
        }
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t m = ::send(to, chunk + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (m <= 0) return false;
            sent += m;
        }
        return true;
    }

    void serve() {
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.assign(1, pollfd{listener_, POLLIN, 0});
            if (!silent_) {
                for (const Pair& p : pairs_) {
                    fds.push_back(pollfd{p.client, POLLIN, 0});
                    fds.push_back(pollfd{p.server, POLLIN, 0});
                }
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    pairs_.push_back({c, silent_ ? -1 : connectToServer()});
                    ++connections_;
                }
            }
            for (std::size_t k = 1; k + 1 < fds.size() && !silent_; k += 2) {
                const Pair& p = pairs_[(k - 1) / 2];
                if (fds[k].revents != 0) {
                    if (answersLeft_ == 0) {  // a request after the last answer: from now on nothing moves
                        silent_ = true;
                        break;
                    }
                    if (pass(p.client, p.server)) asked_ = true;
                }
                bool interim = false;
                if (fds[k + 1].revents != 0 && pass(p.server, p.client, &interim) && asked_ && !interim) {
                    asked_ = false;
                    --answersLeft_;
                }
            }
        }
    }

    std::string serverSocket_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<Pair> pairs_;
    int answersLeft_;
    bool asked_ = false;  // a request has passed that has no answer yet
    std::atomic<bool> silent_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
