#include "printer_cups.h"

#include "failure_note.h"

#if KORVANEX_HAVE_CUPS

#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cups_library.h"
#include "monotonic_clock.h"
#include "printer_deadline.h"
#include "printer_wait.h"
#include "tcp_connect.h"

namespace PrinterCups {

namespace {

using FailureNote::note;
using Host::DeviceStatus;
using MonotonicClock::milliseconds;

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
long deadlineMilliseconds = PrinterDeadline::defaultMilliseconds;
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
        if (const char* v = cups->ippGetString(list, i, nullptr);
            v != nullptr && std::string_view(v).starts_with(prefix))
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
constexpr const char* queueAttributes[] = {"printer-is-accepting-jobs",
                                           "printer-state",
                                           "printer-state-reasons",
                                           "printer-state-message",
                                           "requesting-user-name-allowed",
                                           "requesting-user-name-denied",
                                           "printer-name",
                                           "printer-uri-supported"};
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
        note("cannot hold the job's bytes");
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
        note(silent ? serverSilence() + " while the job went out"
                    : std::string("the job was refused: ") + cups->cupsLastErrorString());
        status = silent ? DeviceStatus::NotReady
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
        seen.state = static_cast<ipp_jstate_t>(
            cups->ippGetInteger(cups->ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
        seen.progress = std::to_string(seen.state) + ";" +
                        joined(cups->ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD));
        for (const char* counter : {"job-impressions-completed", "job-media-sheets-completed"})
            seen.progress += ";" + std::to_string(cups->ippGetInteger(
                                       cups->ippFindAttribute(response, counter, IPP_TAG_INTEGER), 0));
        if (const char* m = cups->ippGetString(
                cups->ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT), 0, nullptr))
            seen.progress += m;
    }
    cups->ippDelete(response);
    return seen;
}

// The job's end, once it has one: Ok when it printed, OtherError with the cause noted when
// it was aborted or cancelled.
std::optional<DeviceStatus> jobEnd(int job, const JobState& seen) {
    if (!seen.known) return std::nullopt;
    if (seen.state == IPP_JSTATE_COMPLETED) {
        std::erase(unfinishedJobs, job);
        return DeviceStatus::Ok;
    }
    if (seen.state != IPP_JSTATE_ABORTED && seen.state != IPP_JSTATE_CANCELED) return std::nullopt;
    note("job " + std::to_string(job) + (seen.state == IPP_JSTATE_ABORTED ? " aborted" : " cancelled"));
    return DeviceStatus::OtherError;
}

// What the queue's printer says while a job waits: a failure with its cause noted, or in
// `progress` what changes while it moves on.
std::optional<DeviceStatus> printerTrouble(std::string& progress) {
    ipp_t* printer = printerAttributes();
    if (printer == nullptr) return std::nullopt;
    ipp_attribute_t* reasons = cups->ippFindAttribute(printer, "printer-state-reasons", IPP_TAG_KEYWORD);
    const int state = cups->ippGetInteger(cups->ippFindAttribute(printer, "printer-state", IPP_TAG_ENUM), 0);
    const char* text =
        cups->ippGetString(cups->ippFindAttribute(printer, "printer-state-message", IPP_TAG_TEXT), 0, nullptr);
    const std::string message = text != nullptr ? text : "";
    progress = joined(reasons) + message;
    // The server's own words, where it has any, after ours.
    const std::string says = message.empty() ? "" : "; the server says: " + message;
    const bool outOfPaper = anyStartsWith(reasons, "media-empty") || anyStartsWith(reasons, "media-needed");
    const bool offline = anyStartsWith(reasons, "offline");
    cups->ippDelete(printer);
    if (outOfPaper) {
        note("the printer of the queue " + queueName + " is out of paper" + says);
        return DeviceStatus::OutOfPaper;
    }
    if (offline || state == IPP_PSTATE_STOPPED) {
        note((offline ? "the printer of the queue " + queueName + " is off line"
                      : "the queue " + queueName + " is stopped") +
             says);
        return DeviceStatus::NotReady;
    }
    return std::nullopt;
}

// Until the job has printed, failed, or made no progress for the deadline. An ending
// signal or a break cuts the wait short: the job is whole in the queue either way.
DeviceStatus waitForJob(int job) {
    std::string lastProgress;
    long lastProgressAt = milliseconds();
    for (int pause = 5;; pause = std::min(pause * 2, longestPollPauseMilliseconds)) {
        const JobState seen = readJob(job);
        if (const std::optional<DeviceStatus> end = jobEnd(job, seen)) return *end;
        std::string printerProgress;
        if (const std::optional<DeviceStatus> trouble = printerTrouble(printerProgress)) return *trouble;
        const long now = milliseconds();
        if (seen.progress + "|" + printerProgress != lastProgress) {
            lastProgress = seen.progress + "|" + printerProgress;
            lastProgressAt = now;
        } else if (now - lastProgressAt >= deadlineMilliseconds) {
            note("job " + std::to_string(job) + " made no progress for " + std::to_string(deadlineMilliseconds) +
                 " ms");
            return DeviceStatus::NotReady;
        }
        if (PrinterWait::interrupted()) return DeviceStatus::Ok;
        poll(nullptr, 0, pause);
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
        if (cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) FailureNote::add(name + " cancelled");
        else if (cups->cupsLastError() != IPP_STATUS_ERROR_NOT_POSSIBLE)  // it has completed meanwhile
            FailureNote::add(name + " could not be cancelled: " + cups->cupsLastErrorString());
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
           cups->httpGetStatus(server) == HTTP_STATUS_UNAUTHORIZED ||
           cups->httpGetStatus(server) == HTTP_STATUS_FORBIDDEN;
}

// What the server makes of a queue's name: a slash would make the request's path another
// one, which the server may guard with a login, and no queue has these characters in its
// name, nor a name this long.
bool couldBeAQueue(std::string_view name) {
    constexpr std::size_t longestName = 127;
    return name.size() <= longestName && std::ranges::none_of(name, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte <= ' ' || byte == 127 || std::string_view("/\\?'\"#").find(c) != std::string_view::npos;
           });
}

struct FoundQueue {
    std::string name;
    std::string uri;
    ipp_t* attributes = nullptr;  // the whole answer, which the open reads as printerAttributes()
};

ipp_t* firstRequest(const std::string& queue, std::string& at) {
    if (queue.empty()) {
        ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
        cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
        at = "/";
        return request;
    }
    char uri[1024];
    cups->httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", cups->ippPort(),
                           "/printers/%s", queue.c_str());
    at = "/printers/" + queue;
    return queueRequest(uri, static_cast<int>(std::size(queueAttributes)));
}

// One request first: a server that takes the connection and never answers is found out
// within the deadline, and a queue that asks for a login before it says anything is refused
// as this user's refusal. A queue of the server that answers is then known by its answer
// (`found`), which also holds the queue's state; libcups's own look-up is left for the
// default destination and for names the server does not know, since for those it also
// searches the network, over a connection of its own that waits a minute for a server that
// stopped answering.
DeviceStatus serverAnswers(const std::string& queue, FoundQueue& found) {
    std::string at;
    ipp_t* request = firstRequest(queue, at);
    ipp_t* response = cups->cupsDoRequest(server, request, at.c_str());
    const bool answered = response != nullptr;
    if (answered && !queue.empty() && cups->cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        const char* name =
            cups->ippGetString(cups->ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
        const char* uri =
            cups->ippGetString(cups->ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI), 0, nullptr);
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
        note(serverSilence());
        return DeviceStatus::Unavailable;
    }
    return DeviceStatus::Ok;
}

// libcups's look-up, for the default destination and the names the server did not know.
bool lookUpDestination(const std::string& queue) {
    cups_dest_t* dest = cups->cupsGetNamedDest(server, queue.empty() ? nullptr : queue.c_str(), nullptr);
    if (dest == nullptr) {
        note(serverKeptSilent() ? serverSilence()
             : queue.empty()    ? "no default destination on the CUPS server " + serverName
                                : "no such queue on the CUPS server " + serverName);
        return false;
    }
    queueName = dest->name;
    if (const char* uri = cups->cupsGetOption("printer-uri-supported", dest->num_options, dest->options)) {
        printerUri = uri;
    } else {
        char built[1024];
        cups->httpAssembleURIf(HTTP_URI_CODING_ALL, built, sizeof built, "ipp", nullptr, "localhost", cups->ippPort(),
                               "/printers/%s", queueName.c_str());
        printerUri = built;
    }
    cups->cupsFreeDests(1, dest);
    return true;
}

// The path of the queue's URI, to which its requests go.
std::string resourceOf(const std::string& uri) {
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    return cups->httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                                 sizeof host, &port, path, sizeof path) >= HTTP_URI_STATUS_OK
               ? path
               : "/printers/" + queueName;
}

// Why libcups made no connection. It names a closed port "host is down"; a connection of
// our own to the same port says what really happened.
std::string whyNoConnection(const char* host, long deadline) {
    if (host[0] == '/') return cups->cupsLastErrorString();
    const TcpConnect::Attempt attempt =
        TcpConnect::to(host, static_cast<uint16_t>(cups->ippPort()), milliseconds() + deadline);
    if (attempt.descriptor < 0) return TcpConnect::failure(attempt, deadline);
    ::close(attempt.descriptor);
    return cups->cupsLastErrorString();
}

bool connectToServer(long deadline) {
    cups->cupsSetPasswordCB2(noPassword, nullptr);
    const char* host = cups->cupsServer();
    server = cups->httpConnect2(host, cups->ippPort(), nullptr, AF_UNSPEC, cups->cupsEncryption(), 1,
                                static_cast<int>(deadline), nullptr);
    if (server == nullptr) {
        note("cannot reach the CUPS server " + serverName + ": " + whyNoConnection(host, deadline));
        return false;
    }
    cups->httpSetTimeout(server, static_cast<double>(deadline) / 1000.0, giveUp, nullptr);
    return true;
}

// Whether the queue takes jobs; notes this user's refusal for the first byte.
DeviceStatus takesJobs(ipp_t* attributes) {
    if (attributes == nullptr) {
        note(serverKeptSilent() ? serverSilence()
                                : std::string("the queue does not answer: ") + cups->cupsLastErrorString());
        return DeviceStatus::Unavailable;
    }
    const bool accepting =
        cups->ippGetBoolean(cups->ippFindAttribute(attributes, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN), 0) != 0;
    if (refusesThisUser(attributes))
        refusal = "the queue " + queueName + " does not take jobs from " + cups->cupsUser();
    cups->ippDelete(attributes);
    if (accepting) return DeviceStatus::Ok;
    note("the queue " + queueName + " does not accept jobs");
    return DeviceStatus::Unavailable;
}

DeviceStatus findQueue(const std::string& queue) {
    FoundQueue found;
    if (const DeviceStatus answer = serverAnswers(queue, found); answer != DeviceStatus::Ok) return answer;
    if (found.uri.empty()) {
        if (!lookUpDestination(queue)) return DeviceStatus::Unavailable;
    } else {
        queueName = found.name;
        printerUri = found.uri;
    }
    resource = resourceOf(printerUri);
    return takesJobs(found.attributes != nullptr ? found.attributes : printerAttributes());
}

DeviceStatus open(std::string_view name, long deadline) {
    const std::string queue(name);
    deadlineMilliseconds = deadline;
    refusal.clear();
    failure = DeviceStatus::Ok;
    jobBytes.clear();
    cups = CupsLibrary::load();
    if (cups == nullptr) return DeviceStatus::Unavailable;
    const char* host = cups->cupsServer();
    serverName = host[0] == '/' ? host : std::string(host) + ":" + std::to_string(cups->ippPort());
    if (!couldBeAQueue(queue)) {
        note("no such queue on the CUPS server " + serverName +
             ": a queue's name has no slash, space, quote, #, ? or backslash");
        return DeviceStatus::Unavailable;
    }
    if (!connectToServer(deadline)) return DeviceStatus::Unavailable;
    const DeviceStatus status = findQueue(queue);
    if (status == DeviceStatus::WriteProtect) return DeviceStatus::Ok;  // refused at the first byte
    if (status != DeviceStatus::Ok) release();
    return status;
}

DeviceStatus put(uint8_t byte) {
    if (server == nullptr) return DeviceStatus::Unavailable;
    if (!refusal.empty()) {
        note(refusal);
        return noted(DeviceStatus::WriteProtect);
    }
    jobBytes.push_back(static_cast<char>(byte));
    return DeviceStatus::Ok;
}

DeviceStatus endJob() { return noted(finishJob(true)); }

// After a failure the bytes since the last job are no job: the run stopped in the middle.
DeviceStatus closeConfirmed() {
    const DeviceStatus status = failure != DeviceStatus::Ok ? failure : noted(finishJob(true));
    if (status != DeviceStatus::Ok) cancelUnfinishedJobs();
    release();
    return status;
}

// The end of a run cut short: the bytes since the last job still go out, unwaited for; after
// a failure of the printer, the jobs of the run that have not completed are withdrawn.
void closeUnconfirmed() {
    if (failure == DeviceStatus::Ok) finishJob(false);
    else cancelUnfinishedJobs();
    release();
}

// Only the program can send a job; the jobs already sent are whole in the queue.
void letGo() noexcept {}

}  // namespace

const PrinterKind::Operations kind{open,  put, PrinterKind::nothingWaits, endJob, closeConfirmed, closeUnconfirmed,
                                   letGo, true};

}  // namespace PrinterCups

#else  // no CUPS in this build

namespace PrinterCups {

namespace {

using Host::DeviceStatus;

DeviceStatus open(std::string_view, long) {
    FailureNote::note("this build has no CUPS support");
    return DeviceStatus::Unavailable;
}
DeviceStatus unavailable(uint8_t) { return DeviceStatus::Unavailable; }
void nothingToLetGo() noexcept {}

}  // namespace

const PrinterKind::Operations kind{open,
                                   unavailable,
                                   PrinterKind::nothingWaits,
                                   PrinterKind::nothingWaits,
                                   PrinterKind::nothingWaits,
                                   nothingToLetGo,
                                   nothingToLetGo,
                                   false};

}  // namespace PrinterCups

#endif
