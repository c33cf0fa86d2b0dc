// The host on Linux: the terminal (or plain streams) for screen and keyboard, the process.
// The terminal's parts live in terminal/, the printer in printer/, behind printer_port.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host.h"
#include "key_decoder.h"
#include "line_input.h"
#include "monotonic_clock.h"
#include "signals.h"
#include "stream_screen.h"
#include "terminal_capabilities.h"
#include "terminal_io.h"
#include "terminal_renderer.h"
#include "terminfo_entry.h"
#include "terminfo_keys.h"

namespace Host {
namespace {

constexpr int inputFd = 0;
constexpr int outputFd = 1;
// An Esc followed by nothing within this time is the Esc key, not the start of a sequence;
// the same settles a cut-off UTF-8 character. ESCDELAY, in milliseconds, as curses reads it.
int escTimeoutMs = KeyDecoder::defaultSettleMilliseconds;

bool inputIsTerminal = false;
bool outputIsTerminal = false;
// Standard output is a terminal the renderer can draw on; otherwise the plain-line form.
bool drawsTerminal = false;
bool utf8Locale = false;

TerminalRenderer::Screen screen;
StreamScreen::State stream;
KeyDecoder::State decoder;
LineInput::State lines;

std::string endMessage;
bool inputEnded = false;
int breaksWaiting = 0;
long lastByteMs = 0;

bool localeIsUtf8() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    const char* codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    freelocale(locale);
    return utf8;
}

void writeOut(const std::string& bytes) {
    if (!bytes.empty()) TerminalIo::writeAll(outputFd, bytes.data(), bytes.size());
}

// The plain-line form; on a terminal (raw mode has output processing off) each line end
// needs its carriage return.
void writePlain(const std::string& bytes) {
    if (!outputIsTerminal) {
        writeOut(bytes);
        return;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    writeOut(out);
}

// What the plain-line form has collected goes out; its buffer stays for the next lines.
void sendStreamOutput() {
    writePlain(stream.out);
    stream.out.clear();
}

void presentTerminal() { writeOut(TerminalRenderer::render(screen)); }

void takeSignals() {
    const Signals::Events events = Signals::takeEvents();
    if (events.endSignal != 0) Signals::endIfWaiting();
    breaksWaiting += events.breaks;
    if (!drawsTerminal) return;
    if (events.resized) {
        int rows = screen.terminalRows, columns = screen.terminalColumns;
        TerminalIo::windowSize(outputFd, rows, columns);
        TerminalRenderer::resize(screen, rows, columns);
    }
    if (events.continued) TerminalRenderer::forgetShown(screen);
    if (events.resized || events.continued) presentTerminal();
}

// Reads what the input has, waiting at most timeoutMs (-1: until something comes, a signal
// included). Returns false when nothing came.
bool readInput(int timeoutMs) {
    pollfd fds[2] = {{inputFd, POLLIN, 0}, {Signals::wakeDescriptor(), POLLIN, 0}};
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) return false;
    if (fds[1].revents != 0) takeSignals();
    if (fds[0].revents == 0) return fds[1].revents != 0;
    uint8_t buffer[512];
    const ssize_t n = read(inputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {  // end of input, or the terminal is gone
        inputEnded = true;
        if (inputIsTerminal) KeyDecoder::expire(decoder);
        else LineInput::finish(lines);
        return true;
    }
    if (inputIsTerminal) {
        KeyDecoder::feed(decoder, buffer, static_cast<std::size_t>(n));
        lastByteMs = MonotonicClock::milliseconds();
    } else {
        LineInput::feed(lines, buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool takeDecoded(Key& key) {
    if (!inputIsTerminal) return LineInput::take(lines, key);
    if (auto decoded = KeyDecoder::take(decoder)) {
        key = *decoded;
        return true;
    }
    if (inputEnded && !KeyDecoder::hasPartial(decoder)) {
        key = Key::named(NamedKey::EndOfInput);
        return true;
    }
    return false;
}

// Takes in whatever input is there without waiting.
void readAvailable() {
    if (inputEnded) return;
    while (readInput(0) && !inputEnded) {}
}

bool anyKeyReady() {
    if (breaksWaiting > 0) return true;
    if (inputIsTerminal) return !decoder.keys.empty() || KeyDecoder::hasPartial(decoder) || inputEnded;
    return LineInput::keyWaiting(lines);
}

// A closed standard descriptor would be taken by the next open (the signal pipe, the
// printer), and the program would read or write its own descriptors as the user's.
// /dev/null in its place: a closed input reads as input that has run out.
void fillClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {  // lower ones are open now, so this cannot happen
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

void startHost() {
    fillClosedStandardDescriptors();
    inputIsTerminal = isatty(inputFd) == 1;
    outputIsTerminal = isatty(outputFd) == 1;
    utf8Locale = localeIsUtf8();
    // The terminal description is read once, for its keys and for what the screen may send.
    const char* terminalName = std::getenv("TERM");
    const TerminfoEntry::Entry description =
        inputIsTerminal || outputIsTerminal ? TerminfoEntry::load(terminalName) : TerminfoEntry::Entry{};
    if (inputIsTerminal) decoder.extras = TerminfoKeys::keysOf(description);
    lines.utf8 = utf8Locale;
    stream = StreamScreen::makeState(utf8Locale);
    const auto capabilities =
        outputIsTerminal ? TerminalCapabilities::forTerminal(terminalName, description) : std::nullopt;
    drawsTerminal = capabilities.has_value();
    if (drawsTerminal) {
        int rows = 24, columns = 80;
        TerminalIo::windowSize(outputFd, rows, columns);
        screen = TerminalRenderer::makeScreen(rows, columns, utf8Locale, *capabilities);
        TerminalIo::setRestoreBytes(outputFd, TerminalRenderer::restoreBytes(screen));
    }
    Signals::install();
    escTimeoutMs = KeyDecoder::settleMilliseconds(std::getenv("ESCDELAY"));
    if (inputIsTerminal && TerminalIo::enterRawMode(inputFd) && outputIsTerminal) {
        // The first frame's switch to the alternate screen switches the mode on as well.
        const bool withAlternate = drawsTerminal && screen.caps.enterAlternate == "\x1b[?1049h";
        if (TerminalIo::useMetaSendsEscape(outputFd, std::getenv("TERM"), withAlternate) && withAlternate)
            screen.caps.enterAlternate = TerminalIo::alternateScreenWithMetaSendsEscape;
    }
    if (drawsTerminal) TerminalIo::switchOffOutputProcessing(outputFd);
}

// ---- Text screen -------------------------------------------------------------------

VideoState readVideoState() {
    const int columns = drawsTerminal ? screen.model.width : 80;
    return VideoState{columns, false, 1, 1};
}

void setTextMode(int columns) {
    if (drawsTerminal) TerminalRenderer::setTextMode(screen, columns);
    else StreamScreen::clear(stream);
}

void writeCells(int row, int column, const uint8_t* chars, int count, uint8_t attribute) {
    if (drawsTerminal) TerminalRenderer::writeCells(screen, row, column, chars, count, attribute);
    else StreamScreen::writeCells(stream, row, column, chars, count);
}

void scrollTextWindow(uint8_t attribute) {
    if (drawsTerminal) TerminalRenderer::scrollUp(screen, screenRows - 1, attribute);
}

void setCursorPosition(int row, int column) {
    if (drawsTerminal) TerminalRenderer::setCursorPosition(screen, row, column);
}

void setCursorShape(CursorShape shape) {
    if (drawsTerminal) TerminalRenderer::setCursorShape(screen, shape);
}

void bell() {
    if (drawsTerminal) TerminalRenderer::bell(screen);
}

void noteLineEnd() {
    if (!drawsTerminal) StreamScreen::lineEnd(stream);
}

void presentScreen() {
    takeSignals();
    if (drawsTerminal) {
        presentTerminal();
        return;
    }
    // Keys already waiting will change the row before anyone can read it: the text goes out
    // with the line end, or before the next wait, so an edit of a typed-ahead line shows.
    readAvailable();
    if (!anyKeyReady()) StreamScreen::present(stream);
    sendStreamOutput();
}

// ---- Keyboard ----------------------------------------------------------------------

Key readKey() {
    for (;;) {
        takeSignals();
        if (breaksWaiting > 0) {
            --breaksWaiting;
            if (drawsTerminal) TerminalRenderer::keyTaken(screen);
            return Key::named(NamedKey::CtrlBreak);
        }
        Key key;
        if (takeDecoded(key)) {
            if (drawsTerminal) TerminalRenderer::keyTaken(screen);
            return key;
        }
        if (drawsTerminal) presentTerminal();
        if (!drawsTerminal) {  // what the user is asked must be seen before the wait
            StreamScreen::present(stream);
            sendStreamOutput();
        }
        int timeout = -1;
        if (inputIsTerminal && KeyDecoder::hasPartial(decoder)) {
            timeout = static_cast<int>(lastByteMs + escTimeoutMs - MonotonicClock::milliseconds());
            if (timeout <= 0) {
                KeyDecoder::expire(decoder);
                continue;
            }
        }
        readInput(timeout);
    }
}

bool keyWaiting() {
    takeSignals();
    readAvailable();
    return anyKeyReady();
}

void discardKeys() {
    takeSignals();
    breaksWaiting = 0;
    if (inputIsTerminal) {
        readAvailable();
        KeyDecoder::clear(decoder);
    } else {
        LineInput::discardTyped(lines);
    }
}

// ---- Console byte output -----------------------------------------------------------

void writeConsole(const uint8_t* bytes, std::size_t count) {
    if (drawsTerminal) {
        TerminalRenderer::writeTeletype(screen, bytes, count);
        presentTerminal();
    } else {
        StreamScreen::writeConsole(stream, bytes, count);
        sendStreamOutput();
    }
}

// ---- Process -----------------------------------------------------------------------

bool standardInputIsConsole() { return inputIsTerminal; }
bool standardOutputIsConsole() { return outputIsTerminal; }

const char* environmentValue(const char* name) { return std::getenv(name); }

void shortPause() {
    if (drawsTerminal) presentTerminal();
    timespec left{0, 100 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void setEndMessage(std::string_view text) { endMessage = text; }

void endProcess(int exitStatus) {
    Signals::blockForEnd();
    if (drawsTerminal) {
        TerminalRenderer::setCursorShape(screen, CursorShape::HostDefault);
        std::string last = TerminalRenderer::render(screen);
        last += TerminalRenderer::restoreBytes(screen);
        TerminalIo::restoreTerminalWith(last);
    } else {
        StreamScreen::present(stream);
        sendStreamOutput();
        TerminalIo::restoreTerminal();
    }
    // The screen the report stood on may be gone (the alternate screen), or be a file: it
    // goes once more to standard error, on the shell's screen, with the cause where it is
    // known.
    if (!endMessage.empty()) {
        std::string line = program_invocation_short_name;
        line.append(": ").append(endMessage);
        if (endMessage != "*Break*" && !lastFailureCause().empty())
            line.append(" (").append(lastFailureCause()).append(")");
        line += '\n';
        TerminalIo::writeAll(2, line.data(), line.size());
    }
    std::exit(exitStatus);
}

}  // namespace Host
