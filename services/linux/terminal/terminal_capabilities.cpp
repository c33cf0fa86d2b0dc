/*
 * Decides what a terminal can do from its name and its terminfo entry, and gives nothing for one
 * that cannot be driven as a screen. A missing entry yields a plain ANSI set, while a present one
 * is examined by fromEntry, which mostly records whether a capability exists and copies text just
 * for cursor shapes and the alternate screen. Copied text passes through switchSequence first, so
 * it can be written to the terminal as it stands.
 */
#include "terminal_capabilities.h"

#include <cstring>
#include <string>

namespace TerminalCapabilities {

using TerminalRenderer::Capabilities;

// Copies a capability without its padding marks and without CSI sequences ending in 't', xterm's
// window operations. ESC [?1049h ESC [22;0;0t $<5> comes out as ESC [?1049h alone.
std::string switchSequence(std::string_view capability) {
    std::string out;
    for (std::size_t i = 0; i < capability.size();) {
        if (capability.compare(i, 2, "$<") == 0) {  // padding
            const std::size_t end = capability.find('>', i);
            // A padding mark that is never closed takes the rest of the string with it.
            i = end == std::string_view::npos ? capability.size() : end + 1;
            continue;
        }
        if (capability.compare(i, 2, "\x1b[") == 0) {
            std::size_t end = i + 2;
            // Parameter and intermediate bytes lie in 0x20 to 0x3f, so the scan stops on the final
            // byte, which tells a 't' sequence from one to keep.
            while (end < capability.size() && static_cast<unsigned char>(capability[end]) >= 0x20 &&
                   static_cast<unsigned char>(capability[end]) <= 0x3f)
                ++end;
            if (end < capability.size() && capability[end] == 't') {
                i = end + 1;
                continue;
            }
            // Takes the final byte along; a sequence cut off by the end of the string is copied as
            // far as it goes.
            if (end < capability.size()) ++end;
            out.append(capability.substr(i, end - i));
            i = end;
            continue;
        }
        out += capability[i++];
    }
    return out;
}

namespace {

// Ss with its one parameter, where the description takes it as a plain number (%p1%d) and has
// no other parameter work in it.
std::optional<std::string> withNumber(std::string_view capability, int n) {
    const std::string plain = switchSequence(capability);
    const std::size_t at = plain.find("%p1%d");
    // A second '%' would need terminfo's parameter language, which is not evaluated here, so such
    // a string is refused. ESC [%p1%d q with 3 becomes ESC [3 q.
    if (at == std::string::npos || plain.find('%') != at || plain.find('%', at + 5) != std::string::npos)
        return std::nullopt;
    return plain.substr(0, at) + std::to_string(n) + plain.substr(at + 5);
}

// The cursor's shapes in the description's own sequences: Ss (3, the blinking underline of the
// PC, and 1, the blinking block) with Se for the normal one; otherwise cnorm for the underline
// and the normal cursor and cvvis for the block; nothing without either pair.
void setCursorShapes(Capabilities& caps, const TerminfoEntry::Entry& entry) {
    const auto normal = TerminfoEntry::string(entry, "cnorm");
    const auto veryVisible = TerminfoEntry::string(entry, "cvvis");
    const auto shape = TerminfoEntry::extendedString(entry, "Ss");
    const auto normalShape = TerminfoEntry::extendedString(entry, "Se");
    const auto underline = shape ? withNumber(*shape, 3) : std::nullopt;
    const auto block = shape ? withNumber(*shape, 1) : std::nullopt;
    caps.normalCursor = normal ? switchSequence(*normal) : std::string();
    // All three are needed: a shape that could be set but not undone would outlast its use.
    if (underline && block && normalShape) {
        caps.underlineCursor = *underline;
        caps.blockCursor = *block;
        caps.normalShape = switchSequence(*normalShape);
    } else if (normal && veryVisible) {
        caps.underlineCursor = caps.normalShape = caps.normalCursor;
        caps.blockCursor = switchSequence(*veryVisible);
    }
}

}  // namespace

std::optional<Capabilities> fromEntry(const TerminfoEntry::Entry& entry) {
    const auto has = [&](std::string_view name) { return TerminfoEntry::string(entry, name).has_value(); };
    const auto cup = TerminfoEntry::string(entry, "cup");
    // The flags below keep no text of their capabilities, so cursor addressing that starts with
    // ESC [ is the sign that the terminal speaks ANSI sequences.
    if (!cup || !cup->starts_with("\x1b[")) return std::nullopt;
    Capabilities caps;
    caps.scrollRegion = has("csr");
    caps.insertCharacter = has("ich");
    caps.deleteCharacter = has("dch");
    caps.eraseLine = has("el");
    caps.eraseScreen = has("clear") || has("ed");
    caps.columnAddress = has("hpa");
    // Hidden and shown by the forms that the description's civis and cnorm hold.
    const auto civis = TerminfoEntry::string(entry, "civis");
    const auto cnorm = TerminfoEntry::string(entry, "cnorm");
    // Found anywhere in the string, so extra sequences around it do no harm, but a combined form
    // such as ESC [?12;25h does not count.
    caps.hideCursor = civis && cnorm && civis->find("\x1b[?25l") != std::string_view::npos &&
                      cnorm->find("\x1b[?25h") != std::string_view::npos;
    setCursorShapes(caps, entry);
    const auto enter = TerminfoEntry::string(entry, "smcup");
    const auto leave = TerminfoEntry::string(entry, "rmcup");
    // Taken as a pair or not at all, since entering without a way back would strand the user on
    // the alternate screen.
    if (enter && leave) {
        caps.enterAlternate = switchSequence(*enter);
        caps.leaveAlternate = switchSequence(*leave);
    }
    return caps;
}

std::optional<Capabilities> forTerminal(const char* terminalName) {
    return forTerminal(terminalName, TerminfoEntry::load(terminalName));
}

// The name is judged first, so "dumb" gives nothing even with a full entry. An entry that is
// present but unfit also gives nothing; it does not fall back to the ANSI set.
std::optional<Capabilities> forTerminal(const char* terminalName, const TerminfoEntry::Entry& entry) {
    if (terminalName == nullptr || *terminalName == '\0' || std::strcmp(terminalName, "dumb") == 0) return std::nullopt;
    if (!entry.present()) {
        Capabilities ansi;
        ansi.enterAlternate = "\x1b[?1049h";
        ansi.leaveAlternate = "\x1b[?1049l";
        return ansi;
    }
    return fromEntry(entry);
}

}  // namespace TerminalCapabilities
