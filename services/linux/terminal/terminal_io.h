// The terminal device: raw mode, its restore, whole writes, the window size.
#pragma once

#include <cstddef>
#include <string_view>

namespace TerminalIo {

// Writes every byte, retrying after EINTR and partial writes; stops at any other error.
// Async-signal-safe.
bool writeAll(int fd, const char* data, std::size_t size) noexcept;

// Keeps the input terminal's settings as found and switches it to raw mode: no echo, no
// signal keys, no flow control, no CR or NL translation, no output processing, reads that
// return what has arrived. Returns false when the terminal refuses.
bool enterRawMode(int inputFd);

// The bytes that reset the output terminal at the end (outputFd < 0: there is none).
void setRestoreBytes(int outputFd, std::string_view bytes);

// xterm's meta-sends-escape mode, so that Alt with a letter comes as Esc and the letter rather
// than as an accented letter: the terminal's own setting saved and the mode switched on, and
// the saved setting put back.
constexpr std::string_view metaSendsEscapeSave = "\x1b[?1036s";
constexpr std::string_view metaSendsEscapeOn = "\x1b[?1036s\x1b[?1036h";
constexpr std::string_view metaSendsEscapeRestore = "\x1b[?1036r";
// The alternate screen's switch with the mode's, in one sequence.
constexpr std::string_view alternateScreenWithMetaSendsEscape = "\x1b[?1049;1036h";
// Switches the mode on for the run on terminals of the xterm family (by $TERM); the restores
// below put it back after the reset bytes. Other terminals send Esc for Alt already. With
// switchOnLater, only the setting is saved here: the caller switches the mode on (with
// alternateScreenWithMetaSendsEscape) before it reads a key. Returns whether the mode is used.
bool useMetaSendsEscape(int outputFd, const char* terminalName, bool switchOnLater = false);

// Output processing off on the output terminal where it is still on (the input is not that
// terminal, or not a terminal at all): the renderer's line feeds only go down, without a
// carriage return. The restores below put it back.
void switchOffOutputProcessing(int outputFd);

// Puts the terminal back as found: the reset bytes, then the saved settings. Only the first
// call does anything. Async-signal-safe.
void restoreTerminal() noexcept;
// The same, with `finalBytes` written instead of the reset bytes (they end with them).
void restoreTerminalWith(std::string_view finalBytes) noexcept;

// For a stop and a continue: back to the settings found without ending the restore, and
// raw mode again. Async-signal-safe.
void leaveRawModeForStop() noexcept;
void reenterRawMode() noexcept;

bool windowSize(int fd, int& rows, int& columns);

}  // namespace TerminalIo
