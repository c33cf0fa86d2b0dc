/*
 * Writes output under a temporary name and renames it when complete. A caller goes from create to
 * closeWritten to install, or to discard on failure. The names in use sit in a linked list shared
 * with a signal handler, which deletes what is left there. Nodes are never freed, so the handler
 * cannot meet a dangling pointer.
 */
#include "temp_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace TempFiles {

namespace {

// The temporary files still open, as a list the signal handler can walk without locking:
// a node is complete before it is linked, and installed or discarded names are blanked.
struct Pending {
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

// Clearing one byte is enough: the handler and findPending then see an empty name.
void forget(const std::string& name) {
    if (Pending* p = findPending(name)) p->name[0] = '\0';
}

void remember(const std::string& name) {
    if (name.size() >= sizeof(Pending::name)) return;
    auto* node = new Pending{};
    std::memcpy(node->name, name.c_str(), name.size() + 1);
    // The link to the older nodes is set before the store publishes this one, so a signal between
    // the two lines still finds a whole list.
    node->next = pending.load();
    pending.store(node);
}

extern "C" void discardAndDie(int signalNumber) {
    for (Pending* p = pending.load(); p; p = p->next) {
        if (p->name[0] != '\0') unlink(p->name);
    }
    // With the default action back, the raised signal ends the process, and its parent sees a
    // death by signal.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

mode_t newFileMode() {
    // The mask can be read only by setting it, so it is put back at once.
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

FILE* create(const std::string& finalName, std::string& tempName, std::string& error) {
    std::string pattern = directoryOf(finalName) + "." + baseOf(finalName) + ".XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        error = "cannot create a file beside " + finalName + ": " + std::strerror(errno);
        return nullptr;
    }
    // mkstemp has replaced the X's in place with the name it chose.
    tempName = pattern;
    remember(tempName);
    // mkstemp makes the file private to its owner.
    fchmod(descriptor, newFileMode());
    FILE* stream = fdopen(descriptor, "wb");
    if (!stream) {
        error = "cannot write " + tempName + ": " + std::strerror(errno);
        close(descriptor);
        discard(tempName);
    }
    return stream;
}

bool closeWritten(FILE* stream, const std::string& name, std::string& error) {
    // fflush hands the data to the system, ferror recalls earlier failed writes, and fsync waits
    // for the disk.
    if (std::fflush(stream) != 0 || std::ferror(stream) || fsync(fileno(stream)) != 0) {
        std::fclose(stream);
        error = "cannot write " + name;
        return false;
    }
    if (std::fclose(stream) != 0) {
        error = "cannot write " + name;
        return false;
    }
    return true;
}

bool install(const std::string& tempName, const std::string& finalName, std::string& error) {
    if (std::rename(tempName.c_str(), finalName.c_str()) != 0) {
        error = "cannot write " + finalName + ": " + std::strerror(errno);
        return false;
    }
    // Forgotten after the rename, so a signal before it still finds the name to delete.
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
