// The page's own printer: the bytes the print server's printer took are handed over, in
// order, to a thread that interprets them again. Interpreting is the cheap part of printing,
// so this copy keeps up; it draws the sheet under the head for the page a few times a second
// at most, however fast the bytes come and however many pages watch.
#include "web_door.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "messages.h"
#include "sheet_glyphs.h"
#include "temp_files.h"
#include "web_server.h"
#include "web_state.h"

namespace WebState {

Shared& shared() {
    // Built once, on first use, even when several threads arrive together. The mirror thread and
    // the HTTP threads work on this one object.
    static Shared state;
    return state;
}

}  // namespace WebState

namespace WebDoor {

namespace {

using Clock = std::chrono::steady_clock;
using Interpreter::Glyph;

// The page is a byte behind the printer for at most this long, plus the drawing.
constexpr auto publishEvery = std::chrono::milliseconds(100);
// A stream with nothing new is woken this often, to find browsers that went away.
constexpr auto heartbeatEvery = std::chrono::seconds(10);
constexpr size_t sheetsShown = 8;  // the finished sheets above the one under the head
constexpr size_t jobsKept = 1000;
constexpr size_t jobsShown = 100;

enum class Kind : uint8_t { Start, Bytes, End, Panel };

// Start uses job and text, Bytes uses text alone, End uses job and how. Panel uses none of them:
// it only makes the mirror publish again.
struct Message {
    Kind kind;
    int job = 0;
    std::string text;  // the peer, or the bytes
    JobEnd how = JobEnd::Printed;
};

// The mutex guards the other fields. paperOut is a state and not an event, so it stands beside the
// messages: the mirror reads its latest value, however many messages it takes along.
struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<Message> messages;
    bool paperOut = false;
    bool stopping = false;
};

Queue queue;
std::thread mirrorThread;
std::atomic<bool> active{false};  // read by the HTTP threads too, for the panel

// paperOut: what the printer says of its paper now; nullptr: unchanged.
void post(Message message, const bool* paperOut = nullptr) {
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        if (paperOut) queue.paperOut = *paperOut;
        // Bytes behind bytes are joined, so a mirror that lags finds a few long texts and not
        // thousands of short ones. A Start or End between them keeps the jobs apart: Bytes, Bytes,
        // End, Bytes is kept as three messages.
        if (message.kind == Kind::Bytes && !queue.messages.empty() && queue.messages.back().kind == Kind::Bytes) {
            queue.messages.back().text += message.text;
        } else {
            queue.messages.push_back(std::move(message));
        }
    }
    queue.ready.notify_one();
}

// A finished sheet: its glyphs until it is drawn, then its picture.
struct Finished {
    // The interpreter's own number. The page's list and the keys of shared.sheets are one higher,
    // so sheet 0 is shown as 1.
    int number = 0;
    std::vector<Glyph> glyphs;
    std::shared_ptr<const std::string> png;
};

// Where the page's printer stands; also what a job that is taken back goes back to.
struct Paper {
    Interpreter::Printer printer;
    SheetGlyphs::Sheet sheet;
    std::deque<Finished> finished;
};

// Once start() has handed it over, only the mirror thread touches it, so it needs no lock. The
// fields outside Paper do not go back when a job is taken back.
struct Mirror {
    Paper now;
    Paper atJobStart;
    // Where the next byte goes in the spool. It only grows: the bytes of a job that is taken back
    // stay in the file and the next job begins behind them.
    int64_t spoolSize = 0;
    int job = 0;              // printing; 0: none
    int sheetEnds = 0;        // in the job
    bool inkOnSheet = false;  // the job printed on the sheet under the head
    bool paperOut = false;
    // Says that sheetJson must be made anew. A change of the panel leaves it alone, so such a
    // frame reuses the drawn sheet.
    bool sheetChanged = true;
    std::string sheetJson;  // the sheet under the head, as the frame has it
    SheetPicture::Paper paper;
};

int64_t epochMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Call with shared.mutex held, and use the pointer only while it is. The search runs from the
// newest end, where the running job stands, and gives nullptr once the record has been dropped.
WebState::Job* jobRecord(int number) {
    auto& jobs = WebState::shared().jobs;
    for (auto j = jobs.rbegin(); j != jobs.rend(); ++j) {
        if (j->number == number) return &*j;
    }
    return nullptr;
}

void absorbEvents(Mirror& m) {
    const size_t limit = SheetGlyphs::distinctLimit;
    for (const Interpreter::Event& event : m.now.printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph) {
            // Past the limit the page shows the sheet short of some ink; its PDF has it all.
            if (SheetGlyphs::distinct(m.now.sheet) < limit) SheetGlyphs::add(m.now.sheet, event.glyph);
            // Set for a glyph left out above too, so the page count does not depend on the limit.
            m.inkOnSheet = true;
            continue;
        }
        // Any other event is taken as the end of a sheet. The glyphs are copied before clear()
        // empties the sheet, and drawing waits for publish(): of 20 sheets that end between two
        // frames, only the last 8 are drawn.
        m.now.finished.push_back({event.glyph.sheet, m.now.sheet.glyphs, nullptr});
        if (m.now.finished.size() > sheetsShown) m.now.finished.pop_front();
        SheetGlyphs::clear(m.now.sheet);
        ++m.sheetEnds;
        m.inkOnSheet = false;
    }
    // Emptied so that the next call does not meet the same events again, and so that a copy of the
    // printer starts without old ones.
    m.now.printer.events.clear();
    m.now.printer.warnings.clear();
}

void take(Mirror& m, const std::string& bytes) {
    // Small pieces keep the event list short: 150000 bytes go in as 65536, 65536 and 18928, with
    // the events absorbed after each.
    constexpr size_t piece = 1 << 16;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        Interpreter::feed(m.now.printer, reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                          std::min(piece, bytes.size() - at));
        absorbEvents(m);
    }
    m.sheetChanged = true;
    if (m.job == 0) return;  // a form feed from the panel between jobs
    auto& shared = WebState::shared();
    // Done before the lock is taken, so the disk holds up no HTTP thread, and before record->bytes
    // grows, so the count never runs ahead of the write.
    const ssize_t written = pwrite(shared.spool, bytes.data(), bytes.size(), m.spoolSize);
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (WebState::Job* record = jobRecord(m.job)) {
        record->bytes += static_cast<int64_t>(bytes.size());
        // The sheets ended so far, and the one under the head if it has ink: 2 ends and some ink
        // make 3 pages, 2 ends and a blank sheet make 2.
        record->pages = m.sheetEnds + (m.inkOnSheet ? 1 : 0);
        if (written != static_cast<ssize_t>(bytes.size())) record->spoolAt = -1;  // its PDF cannot be made
    }
    m.spoolSize += static_cast<int64_t>(bytes.size());
}

// The glyphs on the sheet under the head, with what the printer still holds in its line.
std::vector<Glyph> sheetUnderTheHead(const Mirror& m) {
    std::vector<Glyph> glyphs = m.now.sheet.glyphs;
    // Finishing a copy brings out the glyphs held in the line, while the real printer keeps its
    // line open for the bytes to come.
    Interpreter::Printer printer = m.now.printer;
    Interpreter::finish(printer);
    for (const Interpreter::Event& event : printer.events) {
        if (event.kind == Interpreter::EventKind::Glyph && event.glyph.sheet == m.now.printer.sheet) {
            glyphs.push_back(event.glyph);
        }
    }
    return glyphs;
}

void startJob(Mirror& m, int number, const std::string& peer) {
    // The whole state is copied, so that taking the job back is one assignment. Pictures already
    // drawn cost only a pointer each.
    m.atJobStart = m.now;
    m.job = number;
    m.sheetEnds = 0;
    m.inkOnSheet = false;
    auto& shared = WebState::shared();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    WebState::Job record;
    record.number = number;
    record.peer = peer;
    record.startedMs = epochMilliseconds();
    record.spoolAt = m.spoolSize;
    // A job may begin in the middle of a sheet, so its PDF is made from the state it met here and
    // its bytes from spoolAt on.
    record.start = m.now.printer;
    shared.jobs.push_back(std::move(record));
    if (shared.jobs.size() > jobsKept) shared.jobs.pop_front();
}

const char* endingName(JobEnd how) {
    switch (how) {
    case JobEnd::Printed: return "printed";
    case JobEnd::PaperOut: return "paper out";
    case JobEnd::Reset: return "reset";
    case JobEnd::TakenBack: return "taken back: not kept";
    }
    return "";
}

void endJob(Mirror& m, int number, JobEnd how) {
    if (how == JobEnd::TakenBack) {
        // The sheets the job finished leave the page's list with it, and those it pushed out come
        // back.
        m.now = m.atJobStart;
        m.sheetChanged = true;
    }
    // Characters still in the line have made no glyph event, so inkOnSheet does not know of them.
    // A job that has printed nothing else counts 1 page, not 0.
    const bool lineHeld = !m.now.printer.line.empty();
    auto& shared = WebState::shared();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (WebState::Job* record = jobRecord(number)) {
        record->endedMs = epochMilliseconds();
        record->how = endingName(how);
        record->pages = how == JobEnd::TakenBack ? 0 : m.sheetEnds + (m.inkOnSheet || lineHeld ? 1 : 0);
    }
    m.job = 0;
}

std::string jobsJson(const std::deque<WebState::Job>& jobs) {
    std::string out = "[";
    // The newest jobs, oldest of them first: with 250 kept, entries 150 to 249 go out; with 100 or
    // fewer, the whole list does. The caller holds shared.mutex.
    const size_t first = jobs.size() > jobsShown ? jobs.size() - jobsShown : 0;
    for (size_t i = first; i < jobs.size(); ++i) {
        const WebState::Job& j = jobs[i];
        if (i > first) out += ',';
        out += "{\"number\":" + std::to_string(j.number) + ",\"peer\":" + SheetPicture::jsonString(j.peer) +
               ",\"started\":" + std::to_string(j.startedMs) + ",\"ended\":" + std::to_string(j.endedMs) +
               ",\"bytes\":" + std::to_string(j.bytes) + ",\"pages\":" + std::to_string(j.pages) +
               ",\"how\":" + SheetPicture::jsonString(j.how) + ",\"pdf\":" + (j.spoolAt >= 0 ? "true" : "false") + "}";
    }
    return out + "]";
}

std::string sheetJson(const Mirror& m) {
    const std::vector<Glyph> glyphs = sheetUnderTheHead(m);
    std::string out = "{\"number\":" + std::to_string(m.now.printer.sheet + 1) + ",\"png\":\"" +
                      SheetPicture::base64(SheetPicture::png(glyphs, m.paper)) + "\",\"lines\":[";
    bool first = true;
    for (const SheetPicture::Line& line : SheetPicture::lines(glyphs)) {
        if (!first) out += ',';
        first = false;
        out += "{\"x\":" + std::to_string(line.x + PageRenderer::leftLimit) + ",\"y\":" + std::to_string(line.y) +
               ",\"text\":" + SheetPicture::jsonString(line.text) + "}";
    }
    return out + "]}";
}

void publish(Mirror& m) {
    for (Finished& f : m.now.finished) {
        if (f.png) continue;
        // Drawn before shared.mutex is taken, because the HTTP threads wait for that mutex. The
        // picture then replaces the glyphs, and later frames use it again.
        f.png = std::make_shared<const std::string>(SheetPicture::png(f.glyphs, m.paper));
        f.glyphs = {};
    }
    if (m.sheetChanged) {
        m.sheetJson = sheetJson(m);
        m.sheetChanged = false;
    }
    const Interpreter::Printer& p = m.now.printer;
    // How far down its sheet the head is: with sheets 1000 high, position 2300 on sheet 2 gives
    // 300. The product is made in 64 bits, as a long run could overflow an int.
    const int64_t head = p.position - int64_t{p.sheet} * p.sheetHeight;
    std::string finished = "[";
    for (const Finished& f : m.now.finished)
        finished += (finished.size() > 1 ? "," : "") + std::to_string(f.number + 1);
    finished += "]";
    auto& shared = WebState::shared();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        // Built under the lock, since it reads the jobs and the version. It has to stay on one
        // line: a line break would end the data field of the event.
        const std::string frame =
            "{\"version\":" + std::to_string(shared.version + 1) + ",\"offset\":" + std::to_string(p.offset) +
            ",\"online\":" + (shared.faults->offline ? "false" : "true") +
            ",\"paperOut\":" + (m.paperOut ? "true" : "false") +
            ",\"cps\":" + std::to_string(shared.faults->cps.load()) +
            ",\"paper\":{\"width\":" + std::to_string(m.paper.width) + ",\"height\":" + std::to_string(m.paper.height) +
            ",\"pixelWidth\":" + std::to_string(SheetPicture::pixelWidth(m.paper)) +
            ",\"pixelHeight\":" + std::to_string(SheetPicture::pixelHeight(m.paper)) +
            "},\"head\":" + std::to_string(head) + ",\"finished\":" + finished + ",\"sheet\":" + m.sheetJson +
            ",\"jobs\":" + jobsJson(shared.jobs) + "}";
        ++shared.version;
        shared.frame = "event: printer\ndata: " + frame + "\n\n";
        // A thread that is sending an old picture holds its own shared_ptr, so clearing the map
        // does not free it.
        shared.sheets.clear();
        for (const Finished& f : m.now.finished) shared.sheets[f.number + 1] = f.png;
    }
    // Called after shared.mutex is released. readStream() takes the streams' mutex first and
    // shared.mutex second, so waking with shared.mutex held could deadlock.
    WebServer::wakeStreams(false);
}

void runMirror(Mirror& m) {
    // Set back by one interval, so that the first frame goes out at once, without a message to
    // cause it.
    Clock::time_point published = Clock::now() - publishEvery;
    Clock::time_point heartbeat = Clock::now();
    bool unpublished = true;
    for (;;) {
        std::vector<Message> messages;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            // With something unpublished the wait ends when the next frame is due, otherwise when
            // the next heartbeat is. After a frame at 0 ms, bytes at 20 and 60 ms are interpreted
            // as they come and shown together at 100 ms.
            const Clock::time_point until = unpublished ? published + publishEvery : heartbeat + heartbeatEvery;
            queue.ready.wait_until(lock, until, [] { return queue.stopping || !queue.messages.empty(); });
            // Stopping comes before the backlog: messages still queued are not interpreted.
            if (queue.stopping) break;
            // The backlog is taken in one move, so post() is never kept waiting while bytes are
            // interpreted or a sheet is drawn.
            messages.swap(queue.messages);
            m.paperOut = queue.paperOut;
        }
        for (Message& message : messages) {
            switch (message.kind) {
            case Kind::Start: startJob(m, message.job, message.text); break;
            case Kind::Bytes: take(m, message.text); break;
            case Kind::End: endJob(m, message.job, message.how); break;
            case Kind::Panel: break;
            }
            unpublished = true;
        }
        if (unpublished && Clock::now() >= published + publishEvery) {
            publish(m);
            published = Clock::now();
            // A new frame is itself written to the streams, so the heartbeat counts from it.
            heartbeat = published;
            unpublished = false;
        } else if (!unpublished && Clock::now() >= heartbeat + heartbeatEvery) {
            WebServer::wakeStreams(true);
            heartbeat = Clock::now();
        }
    }
}

}  // namespace

bool start(const Options::Settings& settings, PrinterFaults::Live& faults, std::string& error) {
    if (settings.web.empty()) return true;
    auto& shared = WebState::shared();
    // faults, spool and paper are set before WebServer::open(), because its threads may answer a
    // request at once and read them.
    shared.faults = &faults;
    FILE* spool = TempFiles::spool(error);
    if (!spool) return false;
    // The duplicate keeps the file open after fclose() has closed the stream's own descriptor.
    shared.spool = dup(fileno(spool));
    std::fclose(spool);
    shared.paper = {settings.paperWidth, settings.paperHeight, 96,
                    settings.dots ? PageRenderer::Look::Dots : PageRenderer::Look::Font};
    std::string where;
    if (!WebServer::open(settings.web, where, error)) {
        close(shared.spool);
        shared.spool = -1;
        return false;
    }
    auto mirror = std::make_shared<Mirror>();
    Interpreter::start(mirror->now.printer, settings.paperHeight);
    mirror->paper = shared.paper;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.stopping = false;
        queue.messages.clear();
    }
    // The lambda holds the shared_ptr, so the Mirror lives as long as its thread needs it.
    mirrorThread = std::thread([mirror] { runMirror(*mirror); });
    active = true;
    Messages::tell("web page at " + where);
    return true;
}

void jobStarted(int job, const std::string& peer) {
    if (active) post({Kind::Start, job, peer, JobEnd::Printed});
}

void fed(const uint8_t* bytes, size_t count, bool paperOut) {
    if (!active) return;
    // With no bytes the message stays a Panel one, so a change of paperOut alone still reaches the
    // page.
    Message message{Kind::Panel, 0, "", JobEnd::Printed};
    if (count > 0) {
        message.kind = Kind::Bytes;
        message.text.assign(reinterpret_cast<const char*>(bytes), count);
    }
    post(std::move(message), &paperOut);
}

void jobEnded(int job, JobEnd how) {
    if (active) post({Kind::End, job, "", how});
}

void stop() {
    if (!active) return;
    // The order matters: no new messages first, then the mirror ends, as it still wakes streams,
    // then the server. The spool is closed last, because a request for a PDF reads it until the
    // server has stopped.
    active = false;
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.stopping = true;
    }
    queue.ready.notify_one();
    mirrorThread.join();
    WebServer::close();
    auto& shared = WebState::shared();
    close(shared.spool);
    shared.spool = -1;
}

}  // namespace WebDoor

namespace WebState {

// Called from the HTTP threads after a button. It goes through the queue, so that frames are made
// on the mirror thread alone.
void panelChanged() {
    if (WebDoor::active) WebDoor::post({WebDoor::Kind::Panel, 0, "", WebDoor::JobEnd::Printed});
}

}  // namespace WebState
