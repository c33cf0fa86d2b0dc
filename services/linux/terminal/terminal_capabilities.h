// What the renderer may send to this terminal, from its terminal description ($TERM).
#pragma once

#include <optional>
#include <string_view>

#include "terminal_renderer.h"
#include "terminfo_entry.h"

namespace TerminalCapabilities {

// The capabilities of a described terminal; nullopt where only the plain-line form serves:
// no $TERM, "dumb", or a description without cursor addressing in the ANSI form the renderer
// speaks. A name without a description gets the ANSI defaults.
std::optional<TerminalRenderer::Capabilities> forTerminal(const char* terminalName);
// The same from the entry already read for that name.
std::optional<TerminalRenderer::Capabilities> forTerminal(const char* terminalName, const TerminfoEntry::Entry& entry);
std::optional<TerminalRenderer::Capabilities> fromEntry(const TerminfoEntry::Entry& entry);

// A switch sequence of the description without its padding and window operations (CSI ... t:
// the title stack, which a program that never sets a title does not need).
std::string switchSequence(std::string_view capability);

}  // namespace TerminalCapabilities
