/*
 * Finds a compiled terminal description on disk and answers capability lookups from its raw bytes.
 * A load walks the search directories, reads each candidate file whole and parses it, and the
 * first one that parses wins. Parsing copies no capability out: it records where each section
 * starts and how many items it holds, after checking that they all fit. Lookups turn a name into a
 * position and decode the value on demand. The extended section is not checked at parse time, so
 * its lookup does its own bounds checks on each call.
 */
#include "terminfo_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace TerminfoEntry {
namespace {

constexpr int legacyMagic = 0432;     // 16-bit numbers
constexpr int extendedMagic = 01036;  // 32-bit numbers
constexpr std::size_t headerSize = 12;

// A little-endian signed 16-bit number: bytes FE FF make 65534, returned as -2. A position past
// the end gives -1, the same as an absent value, so callers reject a cut-off header or section
// with one test for negative. The casts to uint8_t keep a byte above 127 from being sign-extended
// into the other half.
int shortAt(std::string_view bytes, std::size_t at) {
    if (at + 2 > bytes.size()) return -1;
    const int value = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    return value >= 0x8000 ? value - 0x10000 : value;
}

// Unlike shortAt it checks no bounds: the caller must know that four bytes are there. numberAt
// does, through its index test and the size check in parse.
int32_t longAt(std::string_view bytes, std::size_t at) {
    const uint32_t value = static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    return static_cast<int32_t>(value);
}

// The order is the precedence, since load stops at the first usable entry: the user's own places
// come before the system ones.
std::vector<std::string> searchDirectories() {
    std::vector<std::string> directories;
    if (const char* dir = std::getenv("TERMINFO")) directories.emplace_back(dir);
    if (const char* home = std::getenv("HOME")) directories.push_back(std::string(home) + "/.terminfo");
    if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            // An empty element is skipped, so "a::b" gives a and b. Without a colon, substr takes
            // the whole remainder and the next line ends the loop.
            if (colon != 0) directories.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) directories.emplace_back(dir);
    return directories;
}

}  // namespace

std::string readEntryFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat info {};
    // The checks are made on the open descriptor rather than the path, so they hold for the very
    // file that is read below.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= maxEntrySize) {
        // One byte more than allowed, so that a file that grew since fstat is refused too.
        bytes.resize(maxEntrySize + 1);
        std::size_t got = 0;
        while (got < bytes.size()) {
            // A read may return fewer bytes than asked for, so reading goes on until end of file,
            // an error or a full buffer.
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got > maxEntrySize ? 0 : got);
    }
    ::close(fd);
    return bytes;
}

Entry parse(std::string bytes) {
    Entry entry;
    const int magic = shortAt(bytes, 0);
    // Empty or one-byte input ends here too, because shortAt then gives -1, which matches neither
    // number.
    if (magic != legacyMagic && magic != extendedMagic) return entry;
    const int namesSize = shortAt(bytes, 2), booleans = shortAt(bytes, 4), numbers = shortAt(bytes, 6);
    const int strings = shortAt(bytes, 8), tableSize = shortAt(bytes, 10);
    if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0) return entry;
    entry.wideNumbers = magic == extendedMagic;
    entry.booleansAt = headerSize + static_cast<std::size_t>(namesSize);
    entry.booleanCount = static_cast<std::size_t>(booleans);
    // With 21 bytes of names and 38 booleans, the booleans start at 33 and end at 71, so the
    // numbers start at 72. Fifteen 16-bit numbers then put the string offsets at 102.
    entry.numbersAt = entry.booleansAt + entry.booleanCount;
    if (entry.numbersAt % 2 != 0) ++entry.numbersAt;  // numbers start on an even byte
    entry.numberCount = static_cast<std::size_t>(numbers);
    entry.offsetsAt = entry.numbersAt + entry.numberCount * (entry.wideNumbers ? 4 : 2);
    entry.stringCount = static_cast<std::size_t>(strings);
    entry.tableAt = entry.offsetsAt + entry.stringCount * 2;
    entry.tableSize = static_cast<std::size_t>(tableSize);
    // The sections lie one after another, so this single check on the end of the last one covers
    // them all. The bytes are moved in only after it, which is why present() can stand for a
    // well-formed entry.
    if (entry.tableAt + entry.tableSize > bytes.size()) return Entry{};
    entry.bytes = std::move(bytes);
    return entry;
}

Entry load(const char* terminalName) {
    if (terminalName == nullptr || *terminalName == '\0' || *terminalName == '.') return {};
    const std::string name = terminalName;
    if (name.find('/') != std::string::npos) return {};
    static const char hex[] = "0123456789abcdef";
    const auto first = static_cast<uint8_t>(name[0]);
    const std::string byLetter(1, name[0]);
    // Entries are filed under the first letter or its hex code: "xterm" is looked for as x/xterm,
    // then 78/xterm, in each directory.
    const std::string byHex{hex[first >> 4], hex[first & 15]};
    for (const std::string& dir : searchDirectories()) {
        for (const std::string& sub : {byLetter, byHex}) {
            Entry entry = parse(readEntryFile(dir + "/" + sub + "/" + name));
            // A missing or malformed file does not end the search; the next place is tried.
            if (entry.present()) return entry;
        }
    }
    return {};
}

bool flagAt(const Entry& entry, std::size_t index) {
    // Only a byte of exactly 1 counts as set, so a cancelled boolean reads as false. An absent
    // entry has a count of zero and fails the first test.
    return index < entry.booleanCount && entry.bytes[entry.booleansAt + index] == 1;
}

std::optional<int> numberAt(const Entry& entry, std::size_t index) {
    if (index >= entry.numberCount) return std::nullopt;
    const int value = entry.wideNumbers ? longAt(entry.bytes, entry.numbersAt + index * 4)
                                        : shortAt(entry.bytes, entry.numbersAt + index * 2);
    if (value < 0) return std::nullopt;  // -1 absent, -2 cancelled
    return value;
}

// An empty string in the table is returned as a present, empty value, distinct from nullopt. The
// view is valid only while the entry's bytes stay unchanged.
std::optional<std::string_view> stringAt(const Entry& entry, std::size_t index) {
    if (index >= entry.stringCount) return std::nullopt;
    const int offset = shortAt(entry.bytes, entry.offsetsAt + index * 2);
    if (offset < 0 || static_cast<std::size_t>(offset) >= entry.tableSize) return std::nullopt;
    const std::string_view table = std::string_view(entry.bytes).substr(entry.tableAt, entry.tableSize);
    const std::string_view rest = table.substr(static_cast<std::size_t>(offset));
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // unterminated: not a value
    return rest.substr(0, end);
}

// The extended section follows the string table (from an even byte): five counts (booleans,
// numbers, strings, the offsets of its table, the table's size), the booleans, the numbers (from
// an even byte), the offsets of the string values, then the offsets of every name, booleans'
// first; the table holds the values, and after the last of them the names.
std::optional<std::string_view> extendedString(const Entry& entry, std::string_view name) {
    const std::string_view bytes = entry.bytes;
    std::size_t at = entry.tableAt + entry.tableSize;
    at += at % 2;
    const int booleans = shortAt(bytes, at), numbers = shortAt(bytes, at + 2), strings = shortAt(bytes, at + 4);
    const int offsets = shortAt(bytes, at + 6), tableSize = shortAt(bytes, at + 8);
    // An entry without this section stops here, since every count then reads as -1. Each string
    // needs two offsets, value and name, and each boolean and number one for its name: one boolean
    // and two strings need at least 5.
    if (booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0 || offsets < 2 * strings + booleans + numbers)
        return std::nullopt;
    at += 10 + static_cast<std::size_t>(booleans);
    at += at % 2;
    const std::size_t valuesAt = at + static_cast<std::size_t>(numbers) * (entry.wideNumbers ? 4 : 2);
    const std::size_t namesAt = valuesAt + static_cast<std::size_t>(strings) * 2;
    const std::size_t tableAt = valuesAt + static_cast<std::size_t>(offsets) * 2;
    if (tableAt + static_cast<std::size_t>(tableSize) > bytes.size()) return std::nullopt;
    const std::string_view table = bytes.substr(tableAt, static_cast<std::size_t>(tableSize));
    // The text at an offset of the table, ended inside it.
    const auto textAt = [&](std::size_t offset) -> std::optional<std::string_view> {
        if (offset >= table.size()) return std::nullopt;
        const std::size_t end = table.find('\0', offset);
        if (end == std::string_view::npos) return std::nullopt;
        return table.substr(offset, end - offset);
    };
    // The names start after the last value; the value at the highest offset ends last.
    const auto valueOffset = [&](int i) { return shortAt(bytes, valuesAt + static_cast<std::size_t>(i) * 2); };
    // Negative offsets mark values that are absent, and starting from -1 ignores them. If no value
    // is left, the names start at the table's first byte.
    int lastValue = -1;
    for (int i = 0; i < strings; ++i) lastValue = std::max(lastValue, valueOffset(i));
    std::size_t firstName = 0;
    if (lastValue >= 0) {
        const auto last = textAt(static_cast<std::size_t>(lastValue));
        if (!last) return std::nullopt;
        // Name offsets count from here, not from the start of the table. With "ab" at 0 and "cde"
        // at 3, the last value takes 3 characters and its terminator, so the names start at 7.
        firstName = static_cast<std::size_t>(lastValue) + last->size() + 1;
    }
    // Each name compared where it stands, without a search for its end.
    for (int i = 0; i < strings; ++i) {
        // The names of the booleans and numbers come first and are stepped over.
        const int nameOffset = shortAt(bytes, namesAt + static_cast<std::size_t>(booleans + numbers + i) * 2);
        if (nameOffset < 0) continue;
        const std::size_t nameAt = firstName + static_cast<std::size_t>(nameOffset);
        // The length test comes first and leaves room for the terminator, so the later reads stay
        // inside the table. The terminator test keeps "Ss" from matching a longer name that begins
        // with it.
        if (nameAt + name.size() >= table.size() || table.compare(nameAt, name.size(), name) != 0 ||
            table[nameAt + name.size()] != '\0')
            continue;
        const int offset = valueOffset(i);
        return offset < 0 ? std::nullopt : textAt(static_cast<std::size_t>(offset));
    }
    return std::nullopt;
}

// A name without a standard position gives false, just as a capability that is not set does.
bool flag(const Entry& entry, std::string_view name) {
    const auto index = booleanIndex(name);
    return index && flagAt(entry, *index);
}

std::optional<int> number(const Entry& entry, std::string_view name) {
    const auto index = numberIndex(name);
    return index ? numberAt(entry, *index) : std::nullopt;
}

std::optional<std::string_view> string(const Entry& entry, std::string_view name) {
    const auto index = stringIndex(name);
    return index ? stringAt(entry, *index) : std::nullopt;
}

}  // namespace TerminfoEntry
