// The one reader of compiled terminal descriptions (terminfo entries, either number format),
// with lookup of boolean, number and string capabilities by their terminfo names ("kdch1",
// "cup", "colors", "am"). Only the file is read; nothing of the terminal library is used.
// A file that is not a regular file of bounded size, or not a well-formed entry, is treated
// exactly as a missing one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace TerminfoEntry {

// Larger than any real entry; the limit keeps a hostile $TERMINFO from taking memory.
constexpr std::size_t maxEntrySize = 32768;

struct Entry {
    std::string bytes;         // the whole compiled entry; empty when there is none
    bool wideNumbers = false;  // numbers are 32 bits (the extended format)
    std::size_t booleansAt = 0, booleanCount = 0;
    std::size_t numbersAt = 0, numberCount = 0;
    std::size_t offsetsAt = 0, stringCount = 0;
    std::size_t tableAt = 0, tableSize = 0;

    bool present() const { return !bytes.empty(); }
};

// The entry in the given bytes; an absent entry when they are not a complete compiled entry.
Entry parse(std::string bytes);

// The entry for this terminal name from the usual places ($TERMINFO, ~/.terminfo,
// $TERMINFO_DIRS, /etc/terminfo, /lib/terminfo, /usr/share/terminfo); absent when none is found.
// A name holding "/" or starting with "." is refused.
Entry load(const char* terminalName);

// The file's bytes when it is a regular file of at most maxEntrySize bytes; empty otherwise.
// Opened without blocking, so a FIFO or a device in its place cannot hold the start.
std::string readEntryFile(const std::string& path);

// Lookups by capability name. Absent and cancelled capabilities, and names that are not
// standard capability names, give false / nullopt. A string points into entry.bytes.
bool flag(const Entry& entry, std::string_view name);
std::optional<int> number(const Entry& entry, std::string_view name);
std::optional<std::string_view> string(const Entry& entry, std::string_view name);

// A string of the entry's extended section, where descriptions keep the capabilities that are
// no standard names ("Ss", "Se", "kDC5"); absent, like a missing one, when the section is cut
// or broken.
std::optional<std::string_view> extendedString(const Entry& entry, std::string_view name);

// The same by position in the entry's sections (see the *Index functions below); a position
// past the entry's section is absent.
bool flagAt(const Entry& entry, std::size_t index);
std::optional<int> numberAt(const Entry& entry, std::size_t index);
std::optional<std::string_view> stringAt(const Entry& entry, std::size_t index);

// The position of a standard capability name in its section of an entry.
std::optional<std::size_t> booleanIndex(std::string_view name);
std::optional<std::size_t> numberIndex(std::string_view name);
std::optional<std::size_t> stringIndex(std::string_view name);

// The standard capability names in compiled-entry order.
std::span<const std::string_view> booleanNames();
std::span<const std::string_view> numberNames();
std::span<const std::string_view> stringNames();

}  // namespace TerminfoEntry
