// A private CUPS server for tests: the system's cupsd binary with its own ServerRoot, spool,
// cache, state and logs in a temporary folder, listening on a local socket there (and, where
// the socket cannot be kept from counting as a login, on a loopback port). No system service,
// file or port is touched. Its queues are written before it starts; the client programs of
// package cups-client stop, start and list them while it runs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "system_tool.h"

class PrivateCupsd {
public:
    struct Queue {
        std::string name;
        std::string deviceUri;  // socket://127.0.0.1:PORT, or testprinter:/paper-out and so on
        std::string extra;      // more printers.conf lines, e.g. "ErrorPolicy abort-job"
        // Every request for the queue itself needs a login that nobody here has (HTTP 401),
        // not only the jobs as with "OpPolicy login".
        bool demandsLogin = false;
    };

    static std::string cupsdPath() { return systemTool("cupsd"); }
    static constexpr const char* systemServerBin = "/usr/lib/cups";

    static bool installed() { return ::access(cupsdPath().c_str(), X_OK) == 0; }

    // The user the server sees for this process, as libcups names it.
    static std::string userName() {
        const passwd* entry = ::getpwuid(::getuid());
        return entry != nullptr ? entry->pw_name : "root";
    }

    // `serverLines`: more cupsd.conf lines, e.g. "Timeout 2".
    PrivateCupsd(const std::vector<Queue>& queues, const std::string& defaultQueue = "",
                 const std::string& serverLines = "") {
        char pattern[] = "/tmp/kvx-cups-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        namespace fs = std::filesystem;
        // The server, and the backends it runs as user lp when it runs as root, must read here.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        for (const char* d : {"spool", "spool/tmp", "cache", "state", "log", "bin", "bin/backend"})
            fs::create_directory(root_ + "/" + d);
        for (const char* d : {"daemon", "filter", "notifier"}) {
            const std::string system = std::string(systemServerBin) + "/" + d;
            if (fs::exists(system)) fs::create_directory_symlink(system, root_ + "/bin/" + d);
        }
        // Debian keeps every backend in backend-available and enables a chosen set.
        const std::string available = std::string(systemServerBin) + "/backend-available/socket";
        fs::create_symlink(fs::exists(available) ? available : std::string(systemServerBin) + "/backend/socket",
                           root_ + "/bin/backend/socket");
        writeTestBackend();
#ifdef PRNVIEW_CUPS_BACKEND
        // The build's own backend, for queues on prnview: device URIs. The server looks for a
        // queue's backend when it reads the queues, so it is there before it starts. A copy,
        // not a link: the server runs it as user lp, who may not reach into the build folder
        // (a clone in root's home, say).
        fs::copy_file(PRNVIEW_CUPS_BACKEND, root_ + "/bin/backend/prnview");
        fs::permissions(root_ + "/bin/backend/prnview", fs::perms::owner_all | fs::perms::group_read |
                                                            fs::perms::group_exec | fs::perms::others_read |
                                                            fs::perms::others_exec);
#endif

        std::string loginLocations;
        for (const Queue& q : queues)
            if (q.demandsLogin)
                loginLocations += "<Location /printers/" + q.name +
                                  ">\n  AuthType Basic\n  Require user no-such-user-here\n</Location>\n";
        std::string listen = "Listen " + socketPath();
        const std::string files = "ServerRoot " + root_ + "\nRequestRoot " + root_ + "/spool\nTempDir " + root_ +
                                  "/spool/tmp\nCacheDir " + root_ + "/cache\nStateDir " + root_ + "/state\nServerBin " +
                                  root_ + "/bin\nAccessLog " + root_ + "/log/access_log\nErrorLog " + root_ +
                                  "/log/error_log\nPageLog " + root_ + "/log/page_log\n";
        // No login through the socket's peer credentials: a login is asked for as another
        // machine's server asks for it. The directive came to Debian 12's cupsd with a security
        // update, and the cupsd before it refuses to start with it; that one is reached over a
        // loopback port for a login instead, where a client has no peer credentials to offer.
        write("cups-files.conf", "PeerCred off\n" + files);
        if (!takesPeerCred()) {
            write("cups-files.conf", files);
            loopbackPort_ = freeLoopbackPort();
            listen += "\nListen 127.0.0.1:" + std::to_string(loopbackPort_);
        }
        write("cupsd.conf", listen +
                                "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultShared No\n"
                                "PreserveJobHistory Yes\nJobKillDelay 1\n" +
                                serverLines + (serverLines.empty() ? "" : "\n") +
                                "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" + loginLocations +
                                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                                // A queue with "OpPolicy login" asks for a login that nobody here has.
                                "<Policy login>\n  <Limit Print-Job Create-Job Send-Document>\n"
                                "    AuthType Basic\n    Require user no-such-user-here\n  </Limit>\n"
                                "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        std::string printers;
        for (const Queue& q : queues) {
            const char* tag = q.name == defaultQueue ? "DefaultPrinter" : "Printer";
            printers += std::string("<") + tag + " " + q.name + ">\nDeviceURI " + q.deviceUri +
                        "\nState Idle\nAccepting Yes\nShared No\n" + q.extra + (q.extra.empty() ? "" : "\n") + "</" +
                        tag + ">\n";
        }
        write("printers.conf", printers);
        // What a machine's own client configuration says: where its server is.
        write("client.conf", "ServerName " + socketPath() + "\n");
        start();
    }

    ~PrivateCupsd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    const std::string& root() const { return root_; }
    std::string socketPath() const { return root_ + "/cups.sock"; }
    std::string errorLog() const {
        std::ifstream in(root_ + "/log/error_log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A queue stopped and started as its administrator does (cupsdisable, cupsenable): a
    // stopped queue keeps its jobs and prints them once it is started again.
    void stopQueue(const std::string& queue) const {
        run(systemTool("cupsdisable") + " -h " + quoted(socketPath()) + " " + quoted(queue));
    }
    void startQueue(const std::string& queue) const {
        run(systemTool("cupsenable") + " -h " + quoted(socketPath()) + " " + quoted(queue));
    }

    // A class of the given queues, as its administrator makes one (lpadmin -c), accepting jobs.
    void addClass(const std::string& name, const std::vector<std::string>& members) const {
        for (const std::string& queue : members)
            run(systemTool("lpadmin") + " -h " + quoted(socketPath()) + " -p " + quoted(queue) + " -c " + quoted(name));
        run(systemTool("cupsaccept") + " -h " + quoted(socketPath()) + " " + quoted(name));
        run(systemTool("cupsenable") + " -h " + quoted(socketPath()) + " " + quoted(name));
    }

    // The ids of the queue's jobs that have not completed (pending, held, processing, stopped)
    // or, with `all`, of every job it has had.
    std::vector<int> jobIds(const std::string& queue, bool all = false) const {
        std::istringstream lines(run(systemTool("lpstat") + " -h " + quoted(socketPath()) + " -W " +
                                     (all ? "all" : "not-completed") + " -o " + quoted(queue)));
        // Each line starts with QUEUE-ID.
        std::vector<int> ids;
        for (std::string line; std::getline(lines, line);) {
            const std::string first = line.substr(0, line.find(' '));
            const std::size_t dash = first.rfind('-');
            if (dash != std::string::npos && first.compare(0, dash, queue) == 0)
                ids.push_back(std::atoi(first.c_str() + dash + 1));
        }
        return ids;
    }

    // The connected sockets the server holds: one for each client connection and those it
    // talks to a running job's backend over; not those it listens on. A connection a client
    // has closed counts until the server has seen the close.
    int connectedSockets() const {
        const std::vector<std::string> listening = listeningSocketInodes();
        std::error_code ignored;
        int count = 0;
        for (const auto& fd : std::filesystem::directory_iterator(procPath("fd"), ignored)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            if (!target.starts_with("socket:[")) continue;
            const std::string inode = target.substr(8, target.size() - 9);
            if (std::find(listening.begin(), listening.end(), inode) == listening.end()) ++count;
        }
        return count;
    }
    // Whether a process the server started (a job's backend or filter) still runs.
    bool runsAChild() const {
        std::ifstream children(procPath("task/" + std::to_string(pid_) + "/children"));
        if (!children.is_open()) throw std::runtime_error("the kernel lists no children in /proc");
        int child = 0;
        return static_cast<bool>(children >> child);
    }

    // The environment that makes libcups find this server as the machine's own one (its
    // client configuration), with no user settings of the test's user in the way.
    std::vector<std::pair<std::string, std::string>> asThisMachine() const {
        return {{"CUPS_SERVERROOT", root_}, {"HOME", root_}};
    }
    // The environment of a client that the server knows nothing about, as another machine's
    // server knows nothing of this machine's users, so that a queue that wants a login asks for one.
    std::vector<std::pair<std::string, std::string>> asStranger() const {
        if (loopbackPort_ == 0) return asThisMachine();
        return {
            {"CUPS_SERVERROOT", root_}, {"HOME", root_}, {"CUPS_SERVER", "127.0.0.1:" + std::to_string(loopbackPort_)}};
    }
    // The environment of a user who names this server as another machine's with CUPS_SERVER.
    std::vector<std::pair<std::string, std::string>> asRemote(const PrivateCupsd& thisMachine) const {
        return {{"CUPS_SERVERROOT", thisMachine.root_}, {"HOME", root_}, {"CUPS_SERVER", socketPath()}};
    }

private:
    void write(const std::string& name, const std::string& text) const { std::ofstream(root_ + "/" + name) << text; }

    static std::string quoted(const std::string& word) { return "'" + word + "'"; }

    std::string procPath(const std::string& name) const { return "/proc/" + std::to_string(pid_) + "/" + name; }

    // A client program of this server, with no configuration of the machine or the user in
    // the way; its output, or an exception with what it said when it fails.
    std::string run(const std::string& command) const {
        const std::string line =
            "CUPS_SERVERROOT=" + quoted(root_) + " HOME=" + quoted(root_) + " " + command + " 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
        std::string output;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
        if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed: " + output);
        return output;
    }

    // Whether this cupsd takes the PeerCred directive of the cups-files.conf written, as its
    // own check of the configuration says; any other fault of the file is the test's.
    bool takesPeerCred() const {
        const std::string out = root_ + "/log/check.out";
        const std::string command = cupsdPath() + " -t -c /dev/null -s " + root_ + "/cups-files.conf >" + out + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        if (said.find("Unknown directive PeerCred") != std::string::npos) return false;
        throw std::runtime_error("cupsd -t: " + said);
    }

    // A loopback port that nothing listens on now, for the server to listen on.
    static int freeLoopbackPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no free loopback port");
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // A backend whose device URI says how it fails: out of paper (and then waiting for paper),
    // out of paper after a status text with terminal controls in it (a title change and a
    // screen clear), a failed job, or a printer that takes the job and never finishes it.
    void writeTestBackend() const {
        const std::string path = root_ + "/bin/backend/testprinter";
        std::ofstream(path) << "#!/bin/sh\n"
                               "[ $# -eq 0 ] && { echo 'direct testprinter \"Test\" \"Test printer\"'; exit 0; }\n"
                               "cat ${6:+\"$6\"} >/dev/null\n"
                               "case \"$DEVICE_URI\" in\n"
                               "  *hostile-message*) printf 'INFO: \\033]0;title\\007\\033[2J\\n' >&2\n"
                               "    echo 'STATE: +media-empty-error' >&2; exec sleep 60 ;;\n"
                               "  *paper-out*) echo 'STATE: +media-empty-error' >&2; exec sleep 60 ;;\n"
                               "  *fails*) echo 'ERROR: the test printer failed' >&2; exit 1 ;;\n"
                               "  *stalls*) exec sleep 60 ;;\n"
                               "esac\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    }

    void start() {
        // The server skips a line it does not take and runs on: a queue would then lack what
        // the test wrote for it.
        run(cupsdPath() + " -t -c " + quoted(root_ + "/cupsd.conf") + " -s " + quoted(root_ + "/cups-files.conf"));
        const std::string cupsd = cupsdPath();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int log = ::open((root_ + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const std::string conf = root_ + "/cupsd.conf";
            const std::string files = root_ + "/cups-files.conf";
            ::execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once its sockets take connections: it listens only after reading its queues.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            if (accepts() && (loopbackPort_ == 0 || acceptsOnLoopback())) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("cupsd ended at start: " + errorLog());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("cupsd did not start listening: " + errorLog());
    }

    bool accepts() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    bool acceptsOnLoopback() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(loopbackPort_));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    // The inodes of every listening socket of the machine: the kernel's tables of Unix domain
    // sockets (flag __SO_ACCEPTCON) and of TCP ones (state LISTEN).
    static std::vector<std::string> listeningSocketInodes() {
        std::vector<std::string> inodes;
        std::ifstream unixTable("/proc/net/unix");
        std::string line;
        std::getline(unixTable, line);
        while (std::getline(unixTable, line)) {
            std::istringstream fields(line);
            std::string slot, references, protocol, flags, type, state, inode;
            if ((fields >> slot >> references >> protocol >> flags >> type >> state >> inode) &&
                (std::stoul(flags, nullptr, 16) & 0x10000) != 0)
                inodes.push_back(inode);
        }
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream tcp(table);
            std::getline(tcp, line);
            while (std::getline(tcp, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                if ((fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                     inode) &&
                    state == "0A")
                    inodes.push_back(inode);
            }
        }
        return inodes;
    }

    std::string root_;
    int loopbackPort_ = 0;  // where the cupsd takes no PeerCred directive
    pid_t pid_ = -1;
};
