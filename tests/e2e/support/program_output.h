// A program run to its end with its output in a pipe: what it wrote (standard output, then
// standard error), its exit status and how long it took. `inChild` runs in the child before
// the program starts (to enter a namespace, or take another user's identity); when it
// returns a non-zero status the child ends with it and the program does not run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct ProgramOutput {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
    long milliseconds = 0;
};

inline ProgramOutput runToEnd(const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& environment = {},
                              const std::function<int()>& inChild = nullptr) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (inChild)
            if (const int status = inChild(); status != 0) ::_exit(status);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProgramOutput result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, 30000) <= 0) break;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
            if (n > 0) {
                (&fd == &fds[0] ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.milliseconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    return result;
}
