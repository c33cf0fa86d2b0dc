// Host::surveyPrinters: the device nodes, the CUPS queues and the print servers announced on
// the network, each looked for at once in a thread of its own with its own deadline. A
// source that has not answered when the whole look-up's time is up is left behind, with a
// note: a server that takes the connection and never answers, or a library call that
// waits longer than it was asked to, cannot hold up the list.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cups_queues.h"
#include "device_scan.h"
#include "dnssd_servers.h"
#include "host.h"

namespace Host {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long cupsDeadlineMilliseconds = 1500;
constexpr long dnssdDeadlineMilliseconds = 1500;
// A source that keeps to its deadline has answered by then; one that does not (a library
// call that waits longer than it was asked to) is left behind.
constexpr long graceMilliseconds = 200;
constexpr long wholeLookUpMilliseconds =
    std::max(cupsDeadlineMilliseconds, dnssdDeadlineMilliseconds) + graceMilliseconds;

struct Answers {
    std::mutex lock;
    std::condition_variable answered;
    std::optional<std::vector<FoundPrinter>> devices;
    std::optional<CupsQueues::Found> cups;
    std::optional<DnssdServers::Found> dnssd;

    bool complete() const { return devices && cups && dnssd; }
};

template <typename Result, typename LookUp>
void startLookUp(const std::shared_ptr<Answers>& answers, std::optional<Result> Answers::*slot, LookUp lookUp) {
    std::thread([answers, slot, lookUp] {
        Result result = lookUp();
        const std::lock_guard<std::mutex> held(answers->lock);
        (*answers).*slot = std::move(result);
        answers->answered.notify_all();
    }).detach();
}

// `what`: the source and who did not answer.
std::string silence(const char* what, long deadline) {
    return std::string(what) + " no answer within " + std::to_string(deadline) + " ms";
}

PathFound whatIsAt(std::string_view path) {
    if (path.empty()) return PathFound::NoPath;
    struct stat node {};
    if (stat(std::string(path).c_str(), &node) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathFound::Nothing : PathFound::Unreadable;
    if (S_ISREG(node.st_mode)) return PathFound::RegularFile;
    if (S_ISFIFO(node.st_mode)) return PathFound::Fifo;
    if (S_ISDIR(node.st_mode)) return PathFound::Directory;
    return PathFound::OtherDevice;
}

}  // namespace

PrinterSurvey surveyPrinters(std::string_view lpt1Path) {
    const auto until = Clock::now() + milliseconds(wholeLookUpMilliseconds);
    auto answers = std::make_shared<Answers>();
    startLookUp(answers, &Answers::devices, [] { return DeviceScan::scan("/", DeviceScan::ofThisProcess()); });
    startLookUp(answers, &Answers::cups, [] { return CupsQueues::list(cupsDeadlineMilliseconds); });
    startLookUp(answers, &Answers::dnssd, [] { return DnssdServers::browse(dnssdDeadlineMilliseconds); });

    PrinterSurvey survey;
    survey.lpt1Path = whatIsAt(lpt1Path);
    if (survey.lpt1Path != PathFound::NoPath && survey.lpt1Path != PathFound::Nothing) {
        std::error_code error;
        survey.lpt1RealPath = std::filesystem::canonical(std::string(lpt1Path), error).string();
    }
    std::unique_lock<std::mutex> held(answers->lock);
    answers->answered.wait_until(held, until, [&] { return answers->complete(); });
    auto add = [&](std::vector<FoundPrinter>& printers) {
        for (FoundPrinter& printer : printers) survey.printers.push_back(std::move(printer));
    };
    if (answers->devices) add(*answers->devices);
    else survey.notes.push_back(silence("devices not listed: the kernel gave", wholeLookUpMilliseconds));
    if (answers->cups) {
        add(answers->cups->queues);
        survey.cupsListed = answers->cups->listed;
        if (!answers->cups->note.empty()) survey.notes.push_back(answers->cups->note);
    } else {
        survey.notes.push_back(silence("CUPS queues not listed: the CUPS server gave", cupsDeadlineMilliseconds));
    }
    if (answers->dnssd) {
        add(answers->dnssd->servers);
        if (!answers->dnssd->note.empty()) survey.notes.push_back(answers->dnssd->note);
    } else {
        survey.notes.push_back(
            silence("print servers on the network not listed: avahi-daemon gave", dnssdDeadlineMilliseconds));
    }
    return survey;
}

}  // namespace Host
