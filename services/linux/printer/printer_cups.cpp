#include "printer_cups.h"

#include "printer_failure.h"

#if KORVANEX_HAVE_CUPS

#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "cups_library.h"

namespace PrinterCups {

namespace {

using Host::DeviceStatus;
using LinuxPrinter::monotonicMilliseconds;

const CupsLibrary::Functions* cups = nullptr;

constexpr int longestPollPauseMilliseconds = 200;

http_t* server = nullptr;
std::string queueName;
std::string serverName;  // as the causes name it: host and port, or the local socket
std::string printerUri;
std::string resource;
// Why the queue refuses this user, found at open and reported at the first byte: a refusal
// is no missing printer, which an open that fails would mean.
std::string refusal;
long deadlineMilliseconds = 20000;
std::string jobBytes;
// The jobs of this run not yet seen completed: a run that ends in a printer failure
// withdraws them, or they would print when the printer comes back, after the report.
std::vector<int> unfinishedJobs;
DeviceStatus failure = DeviceStatus::Ok;  // the first failure of the run, which ends it

// A request to the server gives up once it has waited the deadline for an answer.
int giveUp(http_t*, void*) { return 0; }

// Whether the last request went unanswered because the deadline passed.
bool serverKeptSilent() { return cups->httpError(server) == ETIMEDOUT; }

std::string serverSilence() {
    return "the CUPS server " + serverName + " did not answer within " + std::to_string(deadlineMilliseconds) + " ms";
}

bool contains(ipp_attribute_t* list, std::string_view value) {
    for (int i = 0; list != nullptr && i < cups->ippGetCount(list); ++i)
        if (const char* v = cups->ippGetString(list, i, nullptr); v != nullptr && value == v) return true;
    return false;
}

bool anyStartsWith(ipp_attribute_t* list, std::string_view prefix) {
    for (int i = 0; list != nullptr && i < cups->ippGetCount(list); ++i)
        if (const char* v = cups->ippGetString(list, i, nullptr); v != nullptr && std::string_view(v).starts_with(prefix))
            return true;
    return false;
}

std::string joined(ipp_attribute_t* list) {
    std::string text;
    for (int i = 0; list != nullptr && i < cups->ippGetCount(list); ++i) {
        if (const char* v = cups->ippGetString(list, i, nullptr)) text.append(v).push_back(',');
    }
    return text;
}

// What the open and the wait for a job read of the queue, then what makes the first request
// to a named queue its look-up as well.
constexpr const char* queueAttributes[] = {"printer-is-accepting-jobs", "printer-state", "printer-state-reasons",
                                           "printer-state-message", "requesting-user-name-allowed",
                                           "requesting-user-name-denied", "printer-name", "printer-uri-supported"};
constexpr int queueStateAttributes = static_cast<int>(std::size(queueAttributes)) - 2;

ipp_t* queueRequest(const char* uri, int attributeCount) {
    ipp_t* request = cups->ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
    cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", attributeCount, nullptr,
                        queueAttributes);
    return request;
}

// The queue's state, or nullptr when the server gave none.
ipp_t* printerAttributes() {
    ipp_t* request = queueRequest(printerUri.c_str(), queueStateAttributes);
    ipp_t* response = cups->cupsDoRequest(server, request, resource.c_str());
    if (response != nullptr && cups->cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        cups->ippDelete(response);
        return nullptr;
    }
    return response;
}

// The user lists of the queue, read as the server reads plain user names; lists with
// groups are left for the server to judge when the job comes.
bool refusesThisUser(ipp_t* attributes) {
    const std::string_view user = cups->cupsUser();
    ipp_attribute_t* denied = cups->ippFindAttribute(attributes, "requesting-user-name-denied", IPP_TAG_NAME);
    if (contains(denied, user)) return true;
    ipp_attribute_t* allowed = cups->ippFindAttribute(attributes, "requesting-user-name-allowed", IPP_TAG_NAME);
    if (allowed == nullptr || contains(allowed, "all") || anyStartsWith(allowed, "@")) return false;
    return !contains(allowed, user);
}

// A queue that asks for a login gets none: libcups would otherwise ask for the password on
// the terminal, over the program's own screen and in raw mode. The job is then refused as
// not authorized, which is this user's refusal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

DeviceStatus statusOfRefusal(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED: return DeviceStatus::WriteProtect;
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS: return DeviceStatus::Unavailable;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_TIMEOUT: return DeviceStatus::NotReady;
    default: return DeviceStatus::OtherError;
    }
}

// One Print-Job request with the whole job: the server makes the job only once it has
// every byte. Returns the job's id, or 0 with `status` set.
int sendJob(DeviceStatus& status) {
    const int data = memfd_create("lpt1-job", MFD_CLOEXEC);
    if (data < 0 || write(data, jobBytes.data(), jobBytes.size()) != static_cast<ssize_t>(jobBytes.size()) ||
        lseek(data, 0, SEEK_SET) != 0) {
        if (data >= 0) ::close(data);
        LinuxPrinter::noteFailure("cannot hold the job's bytes");
        status = DeviceStatus::OtherError;
        return 0;
    }
    ipp_t* request = cups->ippNewRequest(IPP_OP_PRINT_JOB);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "LPT1");
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
    ipp_t* response = cups->cupsDoIORequest(server, request, resource.c_str(), data, -1);
    ::close(data);
    const ipp_status_t result = cups->cupsLastError();
    int job = 0;
    if (response != nullptr && result <= IPP_STATUS_OK_EVENTS_COMPLETE)
        job = cups->ippGetInteger(cups->ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    cups->ippDelete(response);
    if (job <= 0) {
        // A server that stopped answering while the job went out is one that makes no progress.
        const bool silent = serverKeptSilent();
        LinuxPrinter::noteFailure(silent ? serverSilence() + " while the job went out"
                                         : std::string("the job was refused: ") + cups->cupsLastErrorString());
        status = silent
                     ? DeviceStatus::NotReady
                     : statusOfRefusal(result == IPP_STATUS_OK ? IPP_STATUS_ERROR_INTERNAL : result);
    }
    return job;
}

struct JobState {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string progress;  // what changes while the job moves on
    bool known = false;
};

JobState readJob(int job) {
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-impressions-completed",
                                         "job-media-sheets-completed", "job-printer-state-message"};
    ipp_t* request = cups->ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
    cups->ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
    cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cups->cupsDoRequest(server, request, resource.c_str());
    JobState seen;
    if (response != nullptr && cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        seen.known = true;
        seen.state = static_cast<ipp_jstate_t>(cups->ippGetInteger(cups->ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
        seen.progress = std::to_string(seen.state) + ";" + joined(cups->ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD));
        for (const char* counter : {"job-impressions-completed", "job-media-sheets-completed"})
            seen.progress += ";" + std::to_string(cups->ippGetInteger(cups->ippFindAttribute(response, counter, IPP_TAG_INTEGER), 0));
        if (const char* m = cups->ippGetString(cups->ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT), 0, nullptr))
            seen.progress += m;
    }
    cups->ippDelete(response);
    return seen;
}

// Until the job has printed, failed, or made no progress for the deadline. An ending
// signal or a break cuts the wait short: the job is whole in the queue either way.
DeviceStatus waitForJob(int job) {
    std::string lastProgress;
    long lastProgressAt = monotonicMilliseconds();
    int pause = 5;
    for (;;) {
        const JobState seen = readJob(job);
        if (seen.known) {
            if (seen.state == IPP_JSTATE_COMPLETED) {
                std::erase(unfinishedJobs, job);
                return DeviceStatus::Ok;
            }
            if (seen.state == IPP_JSTATE_ABORTED || seen.state == IPP_JSTATE_CANCELED) {
                LinuxPrinter::noteFailure("job " + std::to_string(job) +
                                          (seen.state == IPP_JSTATE_ABORTED ? " aborted" : " cancelled"));
                return DeviceStatus::OtherError;
            }
        }
        std::string printerProgress;
        if (ipp_t* printer = printerAttributes()) {
            ipp_attribute_t* reasons = cups->ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD);
            const int state = cups->ippGetInteger(cups->ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM), 0);
            const char* message = cups->ippGetString(cups->ippFindAttribute(printer, "printer-state-message", IPP_TAG_TEXT), 0, nullptr);
            const std::string why = joined(reasons) + (message != nullptr ? message : "");
            // The server's own words, where it has any, after ours.
            const std::string says =
                message != nullptr && *message != '\0' ? std::string("; the server says: ") + message : "";
            const bool outOfPaper = anyStartsWith(reasons, "media-empty") || anyStartsWith(reasons, "media-needed");
            const bool offline = anyStartsWith(reasons, "offline");
            cups->ippDelete(printer);
            if (outOfPaper) {
                LinuxPrinter::noteFailure("the printer of the queue " + queueName + " is out of paper" + says);
                return DeviceStatus::OutOfPaper;
            }
            if (offline || state == IPP_PSTATE_STOPPED) {
                LinuxPrinter::noteFailure((offline ? "the printer of the queue " + queueName + " is off line"
                                                   : "the queue " + queueName + " is stopped") + says);
                return DeviceStatus::NotReady;
            }
            printerProgress = why;
        }
        const long now = monotonicMilliseconds();
        if (seen.progress + "|" + printerProgress != lastProgress) {
            lastProgress = seen.progress + "|" + printerProgress;
            lastProgressAt = now;
        } else if (now - lastProgressAt >= deadlineMilliseconds) {
            LinuxPrinter::noteFailure("job " + std::to_string(job) + " made no progress for " +
                                      std::to_string(deadlineMilliseconds) + " ms");
            return DeviceStatus::NotReady;
        }
        if (LinuxPrinter::waitInterrupted()) return DeviceStatus::Ok;
        poll(nullptr, 0, pause);
        pause = pause * 2 > longestPollPauseMilliseconds ? longestPollPauseMilliseconds : pause * 2;
    }
}

DeviceStatus finishJob(bool waitForPrint) {
    if (server == nullptr) return DeviceStatus::Unavailable;
    if (jobBytes.empty()) return DeviceStatus::Ok;
    DeviceStatus status = DeviceStatus::Ok;
    const int job = sendJob(status);
    jobBytes.clear();
    if (job == 0) return status;
    unfinishedJobs.push_back(job);
    return waitForPrint ? waitForJob(job) : DeviceStatus::Ok;
}

// Every status but Ok ends the run: the first one is kept for the close.
DeviceStatus noted(DeviceStatus status) {
    if (failure == DeviceStatus::Ok) failure = status;
    return status;
}

void cancelUnfinishedJobs() {
    for (const int job : unfinishedJobs) {
        ipp_t* request = cups->ippNewRequest(IPP_OP_CANCEL_JOB);
        cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri.c_str());
        cups->ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
        cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
        cups->ippDelete(cups->cupsDoRequest(server, request, resource.c_str()));
        const std::string name = "job " + std::to_string(job);
        if (cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
            LinuxPrinter::addToFailure(name + " cancelled");
        else if (cups->cupsLastError() != IPP_STATUS_ERROR_NOT_POSSIBLE)  // it has completed meanwhile
            LinuxPrinter::addToFailure(name + " could not be cancelled: " + cups->cupsLastErrorString());
    }
    unfinishedJobs.clear();
}

void release() {
    jobBytes.clear();
    unfinishedJobs.clear();
    if (server != nullptr) cups->httpClose(server);
    server = nullptr;
}

bool asksForLogin(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_NOT_AUTHORIZED || status == IPP_STATUS_ERROR_NOT_AUTHENTICATED ||
           status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED ||
           cups->httpGetStatus(server) == HTTP_STATUS_UNAUTHORIZED || cups->httpGetStatus(server) == HTTP_STATUS_FORBIDDEN;
}

struct FoundQueue {
    std::string name;
    std::string uri;
    ipp_t* attributes = nullptr;  // the whole answer, which the open reads as printerAttributes()
};

// One request first: a server that takes the connection and never answers is found out
// within the deadline, and a queue that asks for a login before it says anything is refused
// as this user's refusal. A queue of the server that answers is then known by its answer
// (`found`), which also holds the queue's state; libcups's own look-up is left for the default destination and for
// names the server does not know, since for those it also searches the network, over a
// connection of its own that waits a minute for a server that stopped answering.
DeviceStatus serverAnswers(const std::string& queue, FoundQueue& found) {
    ipp_t* request;
    std::string at = "/";
    if (queue.empty()) {
        request = cups->ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
        cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
    } else {
        char uri[1024];
        cups->httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups->ippPort(), "/printers/%s",
                         queue.c_str());
        request = queueRequest(uri, static_cast<int>(std::size(queueAttributes)));
        at = "/printers/" + queue;
    }
    ipp_t* response = cups->cupsDoRequest(server, request, at.c_str());
    const bool answered = response != nullptr;
    if (answered && !queue.empty() && cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        const char* name = cups->ippGetString(cups->ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
        const char* uri = cups->ippGetString(cups->ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI), 0, nullptr);
        if (name != nullptr && uri != nullptr) {
            found = {name, uri, response};
            return DeviceStatus::Ok;
        }
    }
    cups->ippDelete(response);
    if (asksForLogin(cups->cupsLastError())) {
        refusal = "the CUPS server " + serverName + " asks for a login for " +
                  (queue.empty() ? "its default destination" : "the queue " + queue) +
                  ", and no password is asked for here";
        return DeviceStatus::WriteProtect;
    }
    if (!answered && cups->httpGetStatus(server) != HTTP_STATUS_NOT_FOUND) {
        LinuxPrinter::noteFailure(serverSilence());
        return DeviceStatus::Unavailable;
    }
    return DeviceStatus::Ok;
}


DeviceStatus open(std::string_view name, long deadline) {
    const std::string queue(name);
    deadlineMilliseconds = deadline;
    refusal.clear();
    failure = DeviceStatus::Ok;
    jobBytes.clear();
    cups = CupsLibrary::load();
    if (cups == nullptr) return DeviceStatus::Unavailable;
    cups->cupsSetPasswordCB2(noPassword, nullptr);
    const char* host = cups->cupsServer();
    serverName = host[0] == '/' ? host : std::string(host) + ":" + std::to_string(cups->ippPort());
    server = cups->httpConnect2(host, cups->ippPort(), nullptr, AF_UNSPEC, cups->cupsEncryption(), 1, static_cast<int>(deadline), nullptr);
    if (server == nullptr) {
        LinuxPrinter::noteFailure("cannot reach the CUPS server " + serverName + ": " + cups->cupsLastErrorString());
        return DeviceStatus::Unavailable;
    }
    cups->httpSetTimeout(server, static_cast<double>(deadline) / 1000.0, giveUp, nullptr);
    FoundQueue found;
    if (const DeviceStatus answer = serverAnswers(queue, found); answer != DeviceStatus::Ok) {
        if (answer == DeviceStatus::WriteProtect) return DeviceStatus::Ok;  // refused at the first byte
        release();
        return answer;
    }

    if (!found.uri.empty()) {
        queueName = found.name;
        printerUri = found.uri;
    } else {
        cups_dest_t* dest = cups->cupsGetNamedDest(server, queue.empty() ? nullptr : queue.c_str(), nullptr);
        if (dest == nullptr) {
            LinuxPrinter::noteFailure(serverKeptSilent() ? serverSilence()
                                      : queue.empty()    ? "no default destination on the CUPS server " + serverName
                                                         : "no such queue on the CUPS server " + serverName);
            release();
            return DeviceStatus::Unavailable;
        }
        queueName = dest->name;
        const char* uri = cups->cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
        char built[1024];
        if (uri == nullptr) {
            cups->httpAssembleURIf(HTTP_URI_CODING_ALL, built, sizeof built, "ipp", nullptr, "localhost",
                                   cups->ippPort(), "/printers/%s", queueName.c_str());
            uri = built;
        }
        printerUri = uri;
        cups->cupsFreeDests(1, dest);
    }
    const char* uri = printerUri.c_str();
    char scheme[32], user[256], hostPart[256], path[1024];
    int port = 0;
    resource = cups->httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, hostPart,
                               sizeof hostPart, &port, path, sizeof path) >= HTTP_URI_STATUS_OK
                   ? path
                   : "/printers/" + queueName;

    ipp_t* attributes = found.attributes != nullptr ? found.attributes : printerAttributes();
    if (attributes == nullptr) {
        LinuxPrinter::noteFailure(serverKeptSilent() ? serverSilence()
                                                     : std::string("the queue does not answer: ") + cups->cupsLastErrorString());
        release();
        return DeviceStatus::Unavailable;
    }
    const bool accepting =
        cups->ippGetBoolean(cups->ippFindAttribute(attributes, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0) != 0;
    if (refusesThisUser(attributes)) refusal = "the queue " + queueName + " does not take jobs from " + cups->cupsUser();
    cups->ippDelete(attributes);
    if (!accepting) {
        LinuxPrinter::noteFailure("the queue " + queueName + " does not accept jobs");
        release();
        return DeviceStatus::Unavailable;
    }
    return DeviceStatus::Ok;
}

DeviceStatus put(uint8_t byte) {
    if (server == nullptr) return DeviceStatus::Unavailable;
    if (!refusal.empty()) {
        LinuxPrinter::noteFailure(refusal);
        return noted(DeviceStatus::WriteProtect);
    }
    jobBytes.push_back(static_cast<char>(byte));
    return DeviceStatus::Ok;
}

DeviceStatus endStatement() { return DeviceStatus::Ok; }

DeviceStatus endJob() { return noted(finishJob(true)); }

// After a failure the bytes since the last job are no job: the run stopped in the middle.
DeviceStatus close() {
    const DeviceStatus status = failure != DeviceStatus::Ok ? failure : noted(finishJob(true));
    if (status != DeviceStatus::Ok) cancelUnfinishedJobs();
    release();
    return status;
}

// Nothing to do from a handler: only the program can send a job, and it ends the run.
void closeFromSignal() noexcept {}

// The end of a run cut short: the bytes since the last job still go out, unwaited for; after
// a failure of the printer, the jobs of the run that have not completed are withdrawn.
void closeForSignalEnd() {
    if (failure == DeviceStatus::Ok) finishJob(false);
    else cancelUnfinishedJobs();
    release();
}

}  // namespace

const PrinterKind::Operations kind{"cups:", open, put, endStatement, endJob, close, closeFromSignal, closeForSignalEnd};

}  // namespace PrinterCups

#else  // no CUPS in this build

namespace PrinterCups {

namespace {

using Host::DeviceStatus;

DeviceStatus open(std::string_view, long) {
    LinuxPrinter::noteFailure("this build has no CUPS support");
    return DeviceStatus::Unavailable;
}
DeviceStatus unavailable(uint8_t) { return DeviceStatus::Unavailable; }
DeviceStatus nothingWaits() { return DeviceStatus::Ok; }
void closeFromSignal() noexcept {}

}  // namespace

const PrinterKind::Operations kind{"cups:", open, unavailable, nothingWaits, nothingWaits,
                                   nothingWaits, closeFromSignal, nullptr};

}  // namespace PrinterCups

#endif
