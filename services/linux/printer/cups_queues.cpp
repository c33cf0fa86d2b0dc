#include "cups_queues.h"

#if KORVANEX_HAVE_CUPS

#include <strings.h>

#include <cerrno>
#include <string_view>

#include "cups_library.h"
#include "monotonic_clock.h"

namespace CupsQueues {

namespace {

using Host::FoundPrinter;
using Host::PrinterHindrance;
using Host::PrinterSource;

const CupsLibrary::Functions* cups = nullptr;

int giveUp(http_t*, void*) { return 0; }

// libcups would otherwise ask for a password on the terminal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

constexpr const char* wanted[] = {
    "printer-name",          "printer-info",          "printer-make-and-model",   "printer-state",
    "printer-state-reasons", "printer-state-message", "printer-is-accepting-jobs"};

bool anyStartsWith(ipp_attribute_t* list, std::string_view prefix) {
    for (int i = 0; i < cups->ippGetCount(list); ++i)
        if (const char* v = cups->ippGetString(list, i, nullptr);
            v != nullptr && std::string_view(v).starts_with(prefix))
            return true;
    return false;
}

std::string stringOf(ipp_attribute_t* attribute) {
    const char* text = attribute != nullptr ? cups->ippGetString(attribute, 0, nullptr) : nullptr;
    return text != nullptr ? text : "";
}

// One queue's attributes, as they follow each other in a group of the answer.
struct QueueAttributes {
    std::string name, info, model, message;
    int state = IPP_PSTATE_IDLE;
    bool accepting = true, offline = false, outOfPaper = false;
};

void read(QueueAttributes& queue, ipp_attribute_t* attribute) {
    const std::string_view name = cups->ippGetName(attribute);
    if (name == "printer-name") queue.name = stringOf(attribute);
    else if (name == "printer-info") queue.info = stringOf(attribute);
    else if (name == "printer-make-and-model") queue.model = stringOf(attribute);
    else if (name == "printer-state-message") queue.message = stringOf(attribute);
    else if (name == "printer-state") queue.state = cups->ippGetInteger(attribute, 0);
    else if (name == "printer-is-accepting-jobs") queue.accepting = cups->ippGetBoolean(attribute, 0) != 0;
    else if (name == "printer-state-reasons") {
        queue.offline = anyStartsWith(attribute, "offline");
        queue.outOfPaper = anyStartsWith(attribute, "media-empty") || anyStartsWith(attribute, "media-needed");
    }
}

FoundPrinter printerOf(const QueueAttributes& queue) {
    FoundPrinter printer;
    printer.source = PrinterSource::CupsQueue;
    printer.value = "cups:" + queue.name;
    printer.description = queue.name;
    if (!queue.info.empty() && queue.info != queue.name) printer.description += " (" + queue.info + ")";
    if (!queue.model.empty()) printer.description += ", " + queue.model;
    if (!queue.accepting) printer.hindrances.push_back(PrinterHindrance::QueueRefusesJobs);
    if (queue.state == IPP_PSTATE_STOPPED) printer.hindrances.push_back(PrinterHindrance::QueueStopped);
    if (queue.offline) printer.hindrances.push_back(PrinterHindrance::QueueOffline);
    if (queue.outOfPaper) printer.hindrances.push_back(PrinterHindrance::QueueOutOfPaper);
    if (!printer.hindrances.empty()) printer.serverWords = queue.message;
    return printer;
}

// What is left of the deadline, for the next request. libcups waits up to a second for an
// answer to start before the request's own timeout begins, so the timeout is what is left
// after that second; at least a tenth of one.
constexpr long libcupsFirstWaitMilliseconds = 1000;

void boundRequest(http_t* server, long until) {
    const long left = until - MonotonicClock::milliseconds() - libcupsFirstWaitMilliseconds;
    cups->httpSetTimeout(server, static_cast<double>(left > 100 ? left : 100) / 1000.0, giveUp, nullptr);
}

// The destination "cups:" prints to, found as the printing finds it: LPDEST, PRINTER and the
// user's lpoptions before the server's default.
std::string defaultDestination(http_t* server) {
    cups_dest_t* dest = cups->cupsGetNamedDest(server, nullptr, nullptr);
    const std::string name = dest != nullptr ? dest->name : "";
    if (dest != nullptr) cups->cupsFreeDests(1, dest);
    return name;
}

// The printers, or the classes, of the server; false when it gave no answer.
bool readQueues(http_t* server, ipp_op_t operation, Found& found) {
    ipp_t* request = cups->ippNewRequest(operation);
    cups->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cups->cupsUser());
    cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                        static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cups->cupsDoRequest(server, request, "/");
    if (response == nullptr) return false;
    QueueAttributes queue;
    const auto finish = [&] {
        if (!queue.name.empty()) found.queues.push_back(printerOf(queue));
        queue = {};
    };
    for (ipp_attribute_t* a = cups->ippFirstAttribute(response); a != nullptr; a = cups->ippNextAttribute(response)) {
        if (cups->ippGetGroupTag(a) != IPP_TAG_PRINTER || cups->ippGetName(a) == nullptr) finish();
        else read(queue, a);
    }
    finish();
    cups->ippDelete(response);
    return true;
}

}  // namespace

Found list(long deadlineMilliseconds) {
    Found found;
    const long until = MonotonicClock::milliseconds() + deadlineMilliseconds;
    cups = CupsLibrary::load();
    if (cups == nullptr) {
        found.note = "CUPS queues not listed: CUPS printing needs libcups2: sudo apt-get install libcups2";
        return found;
    }
    cups->cupsSetPasswordCB2(noPassword, nullptr);
    const char* host = cups->cupsServer();
    const std::string serverName = host[0] == '/' ? host : std::string(host) + ":" + std::to_string(cups->ippPort());
    http_t* server = cups->httpConnect2(host, cups->ippPort(), nullptr, AF_UNSPEC, cups->cupsEncryption(), 1,
                                        static_cast<int>(deadlineMilliseconds), nullptr);
    if (server == nullptr) {
        found.note = "CUPS queues not listed: cannot reach the CUPS server " + serverName +
                     ": none runs there, or it takes no connection";
        return found;
    }
    // A server that lets a request's deadline pass has not answered, whatever libcups says.
    const auto inTime = [&] { return MonotonicClock::milliseconds() < until; };
    bool answered = true;
    for (const ipp_op_t operation : {IPP_OP_CUPS_GET_PRINTERS, IPP_OP_CUPS_GET_CLASSES}) {
        if (!answered) break;
        boundRequest(server, until);
        // A server with no classes answers the second with "not found": an answer all the same.
        answered = (readQueues(server, operation, found) || cups->httpError(server) != ETIMEDOUT) && inTime();
    }
    if (answered) {
        boundRequest(server, until);
        const std::string defaultName = defaultDestination(server);
        for (FoundPrinter& queue : found.queues)
            queue.isDefault = !defaultName.empty() && strcasecmp(queue.value.c_str() + 5, defaultName.c_str()) == 0;
    }
    if (!answered)
        found.note = "CUPS queues not listed: the CUPS server " + serverName + " did not answer within " +
                     std::to_string(deadlineMilliseconds) + " ms";
    found.listed = answered;
    if (!answered) found.queues.clear();
    cups->httpClose(server);
    return found;
}

}  // namespace CupsQueues

#else  // no CUPS in this build

namespace CupsQueues {

Found list(long) { return {{}, false, "CUPS queues not listed: this build has no CUPS support"}; }

}  // namespace CupsQueues

#endif
