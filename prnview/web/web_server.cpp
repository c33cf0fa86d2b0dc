/*
 * Serves the live page over HTTP with libmicrohttpd: its assets, the event stream, finished
 * sheets, job PDFs and the panel's buttons. open() binds the socket, works out the names a request
 * may use and starts the daemon, whose threads call answer() to check a request and pass it on by
 * method and path. A stream holds no thread while it waits: readStream() suspends its connection
 * and wakeStreams() resumes it. streamsMutex guards the streams and is taken before shared.mutex
 * where both are needed. close() wakes the streams before it stops the daemon.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "options.h"
#include "page_assets.h"
#include "temp_files.h"
#include "web_state.h"

namespace WebServer {

namespace {

// Safe by default: few connections at once, each request small, an idle one let go, and a
// slow or stalled browser holds a slot, never a thread or the printer.
constexpr unsigned connectionLimit = 64;
constexpr size_t streamLimit = 16;          // pages watching at once
constexpr size_t requestMemory = 16 << 10;  // a request's line, headers and body
// Does not end a waiting stream: libmicrohttpd runs no timeout on a suspended connection.
constexpr unsigned idleSeconds = 30;
constexpr unsigned threads = 4;
constexpr size_t streamBlock = 32 << 10;

const char* const securityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

MHD_Daemon* daemon = nullptr;
// This and the next two are written by open() before the daemon starts and only read by its
// threads, so they need no lock.
std::vector<std::string> hostNames;  // what Host may say: the address served, with its port
int servedPort = 0;
bool everyAddress = false;  // served on all the machine's addresses: Host may name any by number

// Made by serveEvents() and freed by endStream(). The fields are guarded by streamsMutex once the
// stream is in the list.
struct Stream {
    MHD_Connection* connection = nullptr;
    // Starts at 0, so a new page gets the current frame at its first read, if one has been
    // published.
    uint64_t sent = 0;  // the version of the last frame sent
    std::string pending;
    size_t pendingAt = 0;
    bool suspended = false;
    // Asks for a comment line when there is no new frame, so that something is written and a dead
    // connection shows.
    bool heartbeat = false;
};

std::mutex streamsMutex;
std::vector<Stream*> streams;
bool stopping = false;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Takes over the caller's reference to the response, whether queueing works or not, so the caller
// must not touch it afterwards. The connection keeps its own reference until the response is sent.
MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Content-Security-Policy", securityPolicy);
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type = "text/plain; charset=utf-8") {
    // The body is often a temporary string, gone before libmicrohttpd sends it, so it has to be
    // copied.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    return queue(connection, status, response, type);
}

// The number in "PREFIX" N "SUFFIX", a whole number of at most nine digits; -1 otherwise.
int numberIn(const std::string& url, const std::string& prefix, const std::string& suffix) {
    // The size test also refuses an empty number, and keeps prefix and suffix from overlapping:
    // "/sheet/.png" gives -1, "/sheet/12.png" gives 12.
    if (url.size() <= prefix.size() + suffix.size() || url.compare(0, prefix.size(), prefix) != 0 ||
        url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return -1;
    }
    const std::string digits = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
    // Nine digits reach 999999999 at most, which fits an int, so stoi() cannot throw for range.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// Called by libmicrohttpd whenever the connection can take more. A new frame is fetched only when
// the last one has gone out whole, so a frame is never cut off by the next.
ssize_t readStream(void* closure, uint64_t, char* buffer, size_t most) {
    Stream& s = *static_cast<Stream*>(closure);
    const std::lock_guard<std::mutex> lock(streamsMutex);
    if (stopping) return MHD_CONTENT_READER_END_OF_STREAM;
    if (s.pendingAt >= s.pending.size()) {
        // Only the latest frame is sent: a browser that reads slowly misses the ones between.
        auto& shared = WebState::shared();
        const std::lock_guard<std::mutex> sharedLock(shared.mutex);
        if (shared.version > s.sent) {
            // Copied, because the mirror may replace shared.frame while this one is still going
            // out in parts.
            s.pending = shared.frame;
            s.sent = shared.version;
        } else {
            // A line that begins with a colon is a comment in an event stream, and the browser's
            // script never sees it.
            s.pending = s.heartbeat ? ": still printing\n\n" : "";
        }
        s.pendingAt = 0;
        s.heartbeat = false;
    }
    if (s.pendingAt >= s.pending.size()) {
        // Marked and suspended under the same lock as the version check. A frame published after
        // the check has to wait for this lock before it wakes the streams, so it finds this one
        // suspended and the wake-up is not lost.
        s.suspended = true;
        MHD_suspend_connection(s.connection);
        return 0;
    }
    // With room for 32768 bytes at a time, a frame of 100000 goes out as three full parts and one
    // of 1696.
    const size_t count = std::min(most, s.pending.size() - s.pendingAt);
    std::memcpy(buffer, s.pending.data() + s.pendingAt, count);
    s.pendingAt += count;
    return static_cast<ssize_t>(count);
}

// libmicrohttpd calls this when the response is destroyed, which is after the connection has let
// go of it, or at once if it could not be queued.
void endStream(void* closure) {
    Stream* s = static_cast<Stream*>(closure);
    const std::lock_guard<std::mutex> lock(streamsMutex);
    streams.erase(std::remove(streams.begin(), streams.end(), s), streams.end());
    delete s;
}

// With streamsMutex held.
void resumeStreams() {
    for (Stream* s : streams) {
        // Only a connection that readStream() suspended is resumed. The others are still sending
        // and will look at the version themselves.
        if (!s->suspended) continue;
        s->suspended = false;
        MHD_resume_connection(s->connection);
    }
}

MHD_Result serveEvents(MHD_Connection* connection) {
    auto* s = new Stream;
    s->connection = connection;
    {
        const std::lock_guard<std::mutex> lock(streamsMutex);
        if (streams.size() >= streamLimit) {
            delete s;
            // A page that went away is found only when its stream is written: they all are,
            // so that the browser's next try finds a place.
            for (Stream* other : streams) other->heartbeat = true;
            resumeStreams();
            return reply(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many pages watch this printer.\n");
        }
        // Listed before the response exists. A wake-up in between does nothing, as the stream is
        // not suspended, and its first read finds the frame anyway.
        streams.push_back(s);
    }
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, streamBlock, readStream, s, endStream);
    return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
}

MHD_Result serveSheet(MHD_Connection* connection, int number) {
    std::shared_ptr<const std::string> png;
    {
        auto& shared = WebState::shared();
        const std::lock_guard<std::mutex> lock(shared.mutex);
        const auto found = shared.sheets.find(number);
        // Taking a share of the picture under the lock lets the copy for the reply be made after
        // it is released, even if the sheet has left the list by then.
        if (found != shared.sheets.end()) png = found->second;
    }
    if (!png || png->empty()) return reply(connection, MHD_HTTP_NOT_FOUND, "No such sheet is shown.\n");
    return reply(connection, MHD_HTTP_OK, *png, "image/png");
}

MHD_Result serveJobPdf(MHD_Connection* connection, int number) {
    auto& shared = WebState::shared();
    WebState::Job job;
    bool found = false;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        for (const WebState::Job& j : shared.jobs) {
            if (j.number == number && j.spoolAt >= 0) {
                // The record is copied, since the mirror may change or drop it while the PDF is
                // made. For a job still printing, the PDF covers the bytes counted up to this
                // moment.
                job = j;
                found = true;
            }
        }
    }
    if (!found) return reply(connection, MHD_HTTP_NOT_FOUND, "No such job is kept.\n");
    std::string error;
    FILE* into = TempFiles::spool(error);
    if (!into || !SheetPicture::jobPdf(job.start, shared.spool, job.spoolAt, job.bytes, shared.paper, into, error) ||
        std::fflush(into) != 0) {
        if (into) std::fclose(into);
        return reply(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Cannot make the job's PDF: " + error + "\n");
    }
    const off_t size = lseek(fileno(into), 0, SEEK_END);
    // The response owns this duplicate and closes it when it is destroyed, so fclose() may end the
    // stream right away.
    const int descriptor = dup(fileno(into));
    std::fclose(into);
    MHD_Response* response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(size), descriptor, 0);
    const std::string disposition = "attachment; filename=\"job-" + std::to_string(number) + ".pdf\"";
    MHD_add_response_header(response, "Content-Disposition", disposition.c_str());
    return queue(connection, MHD_HTTP_OK, response, "application/pdf");
}

// Each known button changes the faults and then falls through to one panelChanged(), which brings
// the new state to every page watching. An unknown button or a bad number returns before that.
MHD_Result servePanel(MHD_Connection* connection, const std::string& button) {
    PrinterFaults::Live& faults = *WebState::shared().faults;
    if (button == "/panel/online") {
        PrinterFaults::setOffline(faults, false);
    } else if (button == "/panel/offline") {
        PrinterFaults::setOffline(faults, true);
    } else if (button == "/panel/paper-out") {
        PrinterFaults::runOutOfPaper(faults);
    } else if (button == "/panel/load-paper") {
        PrinterFaults::loadPaper(faults);
    } else if (button == "/panel/form-feed") {
        PrinterFaults::pressFormFeed(faults);
    } else if (button == "/panel/cps") {
        const char* given = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "n");
        int64_t cps = 0;
        if (!given || !PrinterFaults::parseWhole(given, 0, PrinterFaults::cpsRange.highest, cps)) {
            return reply(connection, MHD_HTTP_BAD_REQUEST,
                         "Give n, bytes a second from 0 (as they come) to 100000000.\n");
        }
        PrinterFaults::setCps(faults, static_cast<int>(cps));
    } else {
        return reply(connection, MHD_HTTP_NOT_FOUND, "No such button.\n");
    }
    WebState::panelChanged();
    return reply(connection, MHD_HTTP_NO_CONTENT, "");
}

// Whether the request names the address served: a name that only resolves to it (DNS
// rebinding) does not.
bool hostAllowed(MHD_Connection* connection, std::string& host) {
    // host is handed back in lower case, as answer() compares Origin with it.
    const char* given = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (!given) return false;
    host = lower(given);
    if (std::find(hostNames.begin(), hostNames.end(), host) != hostNames.end()) return true;
    if (!everyAddress) return false;
    // An address by number is no name that a stranger's DNS could point here.
    std::string address;
    std::string port;
    if (!Options::parseAddress(host, address, port) || std::atoi(port.c_str()) != servedPort) return false;
    unsigned char bytes[sizeof(in6_addr)];
    // Only a numeric address passes: a name such as "printer.example" does not parse and is
    // refused, even with the right port. The buffer is sized for IPv6, which leaves room for IPv4
    // too.
    return inet_pton(address.find(':') == std::string::npos ? AF_INET : AF_INET6, address.c_str(), bytes) == 1;
}

// libmicrohttpd calls this more than once for a request. The answer is queued on the first call,
// when only the headers are in; later calls just discard what the body brings.
MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void** state) {
    // Only its address is used, as a mark that the request has been answered.
    static int seen;
    if (*state == &seen) {
        *uploadSize = 0;  // a body is never needed: the button is in the path
        return MHD_YES;
    }
    *state = &seen;
    std::string host;
    if (!hostAllowed(connection, host)) {
        return reply(connection, MHD_HTTP_MISDIRECTED_REQUEST, "This printer is not served under that name.\n");
    }
    const std::string path = url;
    const std::string verb = method;
    if (verb == "POST") {
        // Another site's page cannot press the buttons: its browser names it in Origin.
        const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
        if (!origin || lower(origin) != "http://" + host) {
            return reply(connection, MHD_HTTP_FORBIDDEN, "The panel is pressed from the printer's own page only.\n");
        }
        return servePanel(connection, path);
    }
    if (verb != "GET" && verb != "HEAD") return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or POST.\n");
    for (const PageAssets::Asset& asset : PageAssets::assets) {
        if (path == asset.path) {
            MHD_Response* response = MHD_create_response_from_buffer(
                std::strlen(asset.text), const_cast<char*>(asset.text), MHD_RESPMEM_PERSISTENT);
            return queue(connection, MHD_HTTP_OK, response, asset.type);
        }
    }
    if (path == "/events") return serveEvents(connection);
    if (const int sheet = numberIn(path, "/sheet/", ".png"); sheet >= 0) return serveSheet(connection, sheet);
    if (const int job = numberIn(path, "/job/", ".pdf"); job >= 0) return serveJobPdf(connection, job);
    return reply(connection, MHD_HTTP_NOT_FOUND, "Not here.\n");
}

// The port the socket is bound to, and whether to every address of the machine.
int boundPort(int descriptor, bool& wildcard) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Asks the socket and not the settings: with port 0 the system picks the port, and only the
    // socket knows which.
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    wildcard = std::string(host) == "0.0.0.0" || std::string(host) == "::";
    return std::atoi(port);
}

}  // namespace

bool open(const std::string& address, std::string& where, std::string& error) {
    std::string host;
    std::string port;
    Options::parseAddress(address, host, port);
    // Without a host the page is served to this machine alone.
    const std::string name = host.empty() ? "127.0.0.1" : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int lookup = getaddrinfo(name.c_str(), port.c_str(), &hints, &found); lookup != 0) {
        error = "cannot serve the web page on " + name + ": " + gai_strerror(lookup);
        return false;
    }
    int listener = -1;
    bool six = false;
    int cause = 0;
    // Tries the addresses in turn and stops at the first that can be bound and listened on, so six
    // tells the family of the one in use.
    for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
        listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        const int on = 1;
        // Lets a restarted server take the port while old connections to it still linger in the
        // system.
        if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (listener >= 0 && (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, 64) != 0)) {
            // Kept before close(), which may change errno.
            cause = errno;
            ::close(listener);
            listener = -1;
        }
        six = a->ai_family == AF_INET6;
    }
    freeaddrinfo(found);
    if (listener < 0) {
        error = "cannot serve the web page on " + name + ":" + port + ": " + std::strerror(cause);
        return false;
    }
    servedPort = boundPort(listener, everyAddress);
    // An IPv6 address gets brackets, without which its colons could not be told from the one
    // before the port.
    const std::string served =
        (host.find(':') != std::string::npos ? "[" + host + "]" : name) + ":" + std::to_string(servedPort);
    hostNames = {lower(served)};
    char machine[256] = "";
    // One byte less than the buffer, which was filled with zeros, so the name is terminated even
    // if it was cut.
    gethostname(machine, sizeof machine - 1);
    if (host.empty() || everyAddress) hostNames.push_back("localhost:" + std::to_string(servedPort));
    if (everyAddress && machine[0]) hostNames.push_back(lower(machine) + ":" + std::to_string(servedPort));
    if (servedPort == 80) {
        // A browser leaves the usual port out.
        for (size_t i = 0, named = hostNames.size(); i < named; ++i) {
            hostNames.push_back(hostNames[i].substr(0, hostNames[i].rfind(':')));
        }
    }
    {
        const std::lock_guard<std::mutex> lock(streamsMutex);
        stopping = false;
    }
    // The daemon takes the listening socket and closes it when it stops. MHD_ALLOW_SUSPEND_RESUME
    // is needed for the streams, and the IPv6 flag has to match the socket's family.
    daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (six ? MHD_USE_IPv6 : 0), 0,
        nullptr, nullptr, answer, nullptr, MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_CONNECTION_LIMIT,
        connectionLimit, MHD_OPTION_CONNECTION_MEMORY_LIMIT, requestMemory, MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_END);
    if (!daemon) {
        ::close(listener);
        error = "cannot serve the web page on " + served;
        return false;
    }
    where = "http://" + served + "/";
    return true;
}

void wakeStreams(bool heartbeat) {
    const std::lock_guard<std::mutex> lock(streamsMutex);
    // Joined with "or", so that a new frame does not cancel a heartbeat that is still due.
    for (Stream* s : streams) s->heartbeat = s->heartbeat || heartbeat;
    resumeStreams();
}

void close() {
    {
        const std::lock_guard<std::mutex> lock(streamsMutex);
        // Set before the wake-up, so that the resumed streams read the end. libmicrohttpd must not
        // be stopped with connections still suspended.
        stopping = true;
    }
    wakeStreams(false);
    // Called without streamsMutex: it waits for the threads, and they need that mutex in
    // readStream() and endStream().
    if (daemon) MHD_stop_daemon(daemon);
    daemon = nullptr;
}

}  // namespace WebServer
