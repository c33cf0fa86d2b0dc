/*
 * Makes files under temporary names, closes them with their errors checked, and puts them in place
 * by a rename or by copying into a FIFO. The usual order is create, closeWritten, then install or
 * installAsNew, with discard for a file given up. These share one list of names not yet settled,
 * which the signal handler walks to delete what is left. Spool files have no lasting name and so
 * stay off that list.
 */
#include "temp_files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TempFiles {

namespace {

// The temporary files still open, as a list the signal handler can walk without locking:
// a node is complete before it is linked, and installed or discarded names are blanked.
struct Pending {
    // A fixed array, so that the handler reads the name without touching memory that another call
    // could free. Nodes are never unlinked or deleted for the same reason.
    char name[4096];
    Pending* next;
};

std::atomic<Pending*> pending{nullptr};

Pending* findPending(const std::string& name) {
    for (Pending* p = pending.load(); p; p = p->next) {
        if (name == p->name) return p;
    }
    return nullptr;
}

void forget(const std::string& name) {
    // Blanking one byte is enough: the handler sees either the whole name or none.
    if (Pending* p = findPending(name)) p->name[0] = '\0';
}

void remember(const std::string& name) {
    // The longest name kept has 4095 bytes, which leaves room for the terminator.
    if (name.empty() || name.size() >= sizeof(Pending::name)) return;
    // A node whose file is gone is used again, so that a program left running, which makes
    // a file for every writing, keeps as many nodes as it ever had files at once. The handler
    // passes over a blank name, so the first character goes in last.
    for (Pending* p = pending.load(); p; p = p->next) {
        if (p->name[0] != '\0') continue;
        // Copies everything after the first character, terminator included: for "ab" these are the
        // 2 bytes "b" and the zero.
        std::memcpy(p->name + 1, name.c_str() + 1, name.size());
        // Keeps the compiler from moving the first character ahead of the rest, which would let
        // the handler unlink a mixture of the old name and the new.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        p->name[0] = name[0];
        return;
    }
    auto* node = new Pending{};
    std::memcpy(node->name, name.c_str(), name.size() + 1);
    node->next = pending.load();
    pending.store(node);
}

extern "C" void discardAndDie(int signalNumber) {
    for (Pending* p = pending.load(); p; p = p->next) {
        if (p->name[0] != '\0') unlink(p->name);
    }
    // With the default action back in place, the signal raised again ends the program, so its
    // parent sees death by that signal and not an ordinary exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::string directoryOf(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return "";
    return name.substr(0, slash + 1);
}

std::string baseOf(const std::string& name) {
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool copy(int from, int into, std::string& error) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(into, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk; going on
            // would loop forever.
            if (put <= 0) {
                error = std::strerror(put < 0 ? errno : ENOSPC);
                return false;
            }
            done += put;
        }
    }
}

// Writes without blocking, so that a full pipe returns control here and the stall time and pending
// signals can be checked. The descriptor's old flags are put back on every way out of the loop,
// because they belong to the open file and not to this call.
bool copyToReader(int from, int into, long stallMilliseconds, std::string& error) {
    using Clock = std::chrono::steady_clock;
    const int flags = fcntl(into, F_GETFL);
    fcntl(into, F_SETFL, flags | O_NONBLOCK);
    char buffer[1 << 16];
    bool fine = true;
    while (fine) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = std::strerror(errno);
            fine = got == 0;
            break;
        }
        // The clock starts afresh for each block and after each write that goes through, so a slow
        // source or a slow but steady reader does not count as a stall.
        Clock::time_point lastTaken = Clock::now();
        for (ssize_t done = 0; done < got && fine;) {
            const ssize_t put = write(into, buffer + done, static_cast<size_t>(got - done));
            if (put > 0) {
                done += put;
                lastTaken = Clock::now();
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                error = std::strerror(errno);
                fine = false;
                break;
            }
            sigset_t waiting;
            // Only signals the thread has blocked show up as pending; one that is not blocked goes
            // to its handler instead.
            sigpending(&waiting);
            if (sigismember(&waiting, SIGINT) || sigismember(&waiting, SIGTERM)) {
                error = "stopped while its reader took no byte";
                fine = false;
                break;
            }
            const long stalled = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastTaken).count());
            if (stalled >= stallMilliseconds) {
                error = "its reader took no byte for " + std::to_string(stallMilliseconds) + " ms";
                fine = false;
                break;
            }
            pollfd ready{into, POLLOUT, 0};
            // Waits at most 100 ms, so that signals are looked at again soon, and less near the
            // limit: with 250 ms allowed and 200 gone, it waits 50.
            poll(&ready, 1, static_cast<int>(std::min(100L, stallMilliseconds - stalled)));
        }
    }
    fcntl(into, F_SETFL, flags);
    return fine;
}

bool installAsNew(const std::string& tempName, const std::string& finalName, std::string& placed, std::string& error) {
    const auto slash = finalName.rfind('/');
    const auto dot = finalName.rfind('.');
    // A dot in a folder's name, or right after the slash, starts no ending: "out.d/page" becomes
    // "out.d/page-2", while "out/page.png" becomes "out/page-2.png".
    const bool hasEnding = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasEnding ? finalName.substr(0, dot) : finalName;
    const std::string ending = hasEnding ? finalName.substr(dot) : "";
    for (int n = 1; n <= 10000; ++n) {
        placed = n == 1 ? finalName : stem + "-" + std::to_string(n) + ending;
        // The test for a free name and the move are one step, so a file that appears in the
        // meantime is not overwritten.
        if (renameat2(AT_FDCWD, tempName.c_str(), AT_FDCWD, placed.c_str(), RENAME_NOREPLACE) == 0) {
            forget(tempName);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) break;
        // A file system without the flag: a new link is never made over a name either.
        if (link(tempName.c_str(), placed.c_str()) == 0) {
            // After the link the file has two names; this removes the temporary one and takes it
            // off the list.
            discard(tempName);
            return true;
        }
        if (errno != EEXIST) break;
    }
    // errno is still EEXIST only when all 10000 names were tried, since other errors leave the
    // loop at once.
    error =
        "cannot write " + finalName + ": " + (errno == EEXIST ? "every name like it is taken" : std::strerror(errno));
    return false;
}

bool checkWritable(const std::string& finalName, std::string& error) {
    struct stat file {};
    if (stat(finalName.c_str(), &file) == 0) {
        if (S_ISDIR(file.st_mode)) {
            error = "cannot write " + finalName + ": it is a folder";
            return false;
        }
        // install writes into a FIFO rather than renaming over it, so the folder need not take a
        // new file.
        if (S_ISFIFO(file.st_mode)) return true;
    }
    // The pages are made beside the name and renamed, so the folder must take a new file.
    if (takesNewFiles(directoryOf(finalName) + "." + baseOf(finalName), error)) return true;
    error = "cannot write " + finalName + ": " + error;
    return false;
}

bool takesNewFiles(const std::string& prefix, std::string& error) {
    std::string trial = prefix + ".XXXXXX";
    // mkostemp writes the name it chose over the X's, so trial then holds the name to unlink.
    const int descriptor = mkostemp(trial.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    close(descriptor);
    unlink(trial.c_str());
    return true;
}

std::string spoolFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

FILE* spool(std::string& error) {
    const std::string folder = spoolFolder();
    int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that the kernel or file system has no nameless files. The fallback makes a
    // named one and unlinks it at once; its bytes last until the descriptor is closed.
    if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = folder + "/prnview-spool.XXXXXX";
        descriptor = mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor >= 0) unlink(pattern.c_str());
    }
    if (descriptor < 0) {
        error = "cannot keep bytes in " + folder + ": " + std::strerror(errno);
        return nullptr;
    }
    FILE* stream = fdopen(descriptor, "w+b");
    if (!stream) {
        error = "cannot keep bytes in " + folder + ": " + std::strerror(errno);
        close(descriptor);
    }
    return stream;
}

FILE* create(const std::string& finalName, std::string& tempName, std::string& error) {
    // "out/page.png" gives "out/.page.png." and six random characters. It must be the same folder,
    // because a rename cannot cross file systems.
    std::string pattern = directoryOf(finalName) + "." + baseOf(finalName) + ".XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = "cannot create a file beside " + finalName + ": " + std::strerror(errno);
        return nullptr;
    }
    tempName = pattern;
    remember(tempName);
    // mkstemp gives access to the owner alone, and the rename would carry that over to the final
    // file.
    fchmod(descriptor, newFileMode());
    FILE* stream = fdopen(descriptor, "wb");
    if (!stream) {
        error = "cannot write " + tempName + ": " + std::strerror(errno);
        close(descriptor);
        discard(tempName);
    }
    return stream;
}

// The stream is closed whatever happens, so the caller must not use it again. The first failure is
// the one reported; an error from closing counts only if nothing failed before.
bool closeWritten(FILE* stream, const std::string& name, std::string& error) {
    int cause = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) cause = errno != 0 ? errno : EIO;
    // A FIFO takes no fsync: what its reader got is all there is.
    else if (fsync(fileno(stream)) != 0 && errno != EINVAL) cause = errno;
    if (std::fclose(stream) != 0 && cause == 0) cause = errno;
    if (cause == 0) return true;
    error = "cannot write " + name + ": " + std::strerror(cause);
    return false;
}

bool isFifo(const std::string& name) {
    struct stat file {};
    return stat(name.c_str(), &file) == 0 && S_ISFIFO(file.st_mode);
}

bool install(const std::string& tempName, const std::string& finalName, std::string& error) {
    if (isFifo(finalName)) {
        // A reader of the FIFO waits for the whole file; the FIFO itself stays.
        const int from = open(tempName.c_str(), O_RDONLY | O_CLOEXEC);
        // Opening for writing blocks until a reader has the FIFO open.
        const int into = from < 0 ? -1 : open(finalName.c_str(), O_WRONLY | O_CLOEXEC);
        const bool fine = into >= 0 && copy(from, into, error);
        if (into < 0) error = "cannot write " + finalName + ": " + std::strerror(errno);
        if (from >= 0) close(from);
        if (into >= 0) close(into);
        // The temporary file goes even when the copy failed, so this way cannot be tried again.
        // After a failed rename below, it stays and is still on the list.
        discard(tempName);
        // copy gives the bare cause, which needs the file's name; the message for a failed open
        // has it already.
        if (!fine && error.find(finalName) == std::string::npos) error = "cannot write " + finalName + ": " + error;
        return fine;
    }
    if (std::rename(tempName.c_str(), finalName.c_str()) != 0) {
        error = "cannot write " + finalName + ": " + std::strerror(errno);
        return false;
    }
    // Forgotten only after the rename: a signal in between merely unlinks a name that is gone,
    // whereas the other order could leave the file behind.
    forget(tempName);
    return true;
}

void discard(const std::string& tempName) {
    unlink(tempName.c_str());
    forget(tempName);
}

void discardOnSignals() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signalNumber, discardAndDie);
}

}  // namespace TempFiles
