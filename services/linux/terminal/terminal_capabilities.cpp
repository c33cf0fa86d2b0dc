#include "terminal_capabilities.h"

#include <cstring>
#include <string>

namespace TerminalCapabilities {

using TerminalRenderer::Capabilities;

std::string switchSequence(std::string_view capability) {
    std::string out;
    for (std::size_t i = 0; i < capability.size();) {
        if (capability.compare(i, 2, "$<") == 0) {  // padding
            const std::size_t end = capability.find('>', i);
            i = end == std::string_view::npos ? capability.size() : end + 1;
            continue;
        }
        if (capability.compare(i, 2, "\x1b[") == 0) {
            std::size_t end = i + 2;
            while (end < capability.size() && static_cast<unsigned char>(capability[end]) >= 0x20 &&
                   static_cast<unsigned char>(capability[end]) <= 0x3f)
                ++end;
            if (end < capability.size() && capability[end] == 't') {
                i = end + 1;
                continue;
            }
            if (end < capability.size()) ++end;
            out.append(capability.substr(i, end - i));
            i = end;
            continue;
        }
        out += capability[i++];
    }
    return out;
}

std::optional<Capabilities> fromEntry(const TerminfoEntry::Entry& entry) {
    const auto has = [&](std::string_view name) { return TerminfoEntry::string(entry, name).has_value(); };
    const auto cup = TerminfoEntry::string(entry, "cup");
    if (!cup || !cup->starts_with("\x1b[")) return std::nullopt;
    Capabilities caps;
    caps.scrollRegion = has("csr");
    caps.insertCharacter = has("ich");
    caps.deleteCharacter = has("dch");
    caps.eraseLine = has("el");
    caps.eraseScreen = has("clear") || has("ed");
    caps.columnAddress = has("hpa");
    caps.hideCursor = has("civis") && has("cnorm");
    const auto enter = TerminfoEntry::string(entry, "smcup");
    const auto leave = TerminfoEntry::string(entry, "rmcup");
    if (enter && leave) {
        caps.enterAlternate = switchSequence(*enter);
        caps.leaveAlternate = switchSequence(*leave);
    }
    return caps;
}

std::optional<Capabilities> forTerminal(const char* terminalName) {
    return forTerminal(terminalName, TerminfoEntry::load(terminalName));
}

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
