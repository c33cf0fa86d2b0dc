/*
 * Finds a terminal's compiled terminfo file and reads the key sequences out of its bytes. load()
 * checks the name, findEntry() tries the directories in order and returns the file's content, and
 * parse() walks the format: header, names, booleans, numbers, string offsets, string table.
 * Failure at any stage travels as an empty string or list, so a caller sees no sequences rather
 * than an error.
 */
#include "terminfo_keys.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace TerminfoKeys {
namespace {

using Host::Key;
using Host::NamedKey;

struct Capability {
    int index;  // position among the string capabilities of the compiled format
    Key key;
};

constexpr Key fn(uint8_t n) { return Key::named(NamedKey::Function, n); }

// The indices follow the format's fixed order, not the key numbers: F10 (67) sits between F1 (66)
// and F2 (68).
constexpr Capability capabilities[] = {
    {59, Key::named(NamedKey::Delete)},   {61, Key::named(NamedKey::Down)},
    {76, Key::named(NamedKey::Home)},     {77, Key::named(NamedKey::Insert)},
    {79, Key::named(NamedKey::Left)},     {81, Key::named(NamedKey::PageDown)},
    {82, Key::named(NamedKey::PageUp)},   {83, Key::named(NamedKey::Right)},
    {87, Key::named(NamedKey::Up)},       {148, Key::named(NamedKey::ShiftTab)},
    {164, Key::named(NamedKey::End)},     {66, fn(1)},  {68, fn(2)},  {69, fn(3)},
    {70, fn(4)}, {71, fn(5)}, {72, fn(6)}, {73, fn(7)}, {74, fn(8)}, {75, fn(9)},
    {67, fn(10)}, {216, fn(11)}, {217, fn(12)},
};

// Both magic numbers are octal: 0432 is 0x011A, stored as the bytes 1A 01.
constexpr int legacyMagic = 0432;    // 16-bit numbers
constexpr int extendedMagic = 01036;  // 32-bit numbers

// Reads a signed little-endian 16-bit number. Past the end it gives -1, the same as the bytes FF
// FF, so callers cover truncated data and absent values with one test for negatives.
int shortAt(std::string_view bytes, std::size_t at) {
    if (at + 2 > bytes.size()) return -1;
    const int value = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8);
    return value >= 0x8000 ? value - 0x10000 : value;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string findEntry(const std::string& name) {
    std::vector<std::string> directories;
    if (const char* dir = std::getenv("TERMINFO")) directories.emplace_back(dir);
    if (const char* home = std::getenv("HOME")) directories.push_back(std::string(home) + "/.terminfo");
    if (const char* dirs = std::getenv("TERMINFO_DIRS")) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            // An empty element, as between the colons of "a::b", adds no directory. Without a
            // further colon, substr takes the whole rest.
            if (colon != 0) directories.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) directories.emplace_back(dir);
    static const char hex[] = "0123456789abcdef";
    // Needs a non-empty name, which load() ensures. Entries are filed under their first character
    // or its hex code: "xterm" is sought in "x" and then in "78".
    const auto first = static_cast<uint8_t>(name[0]);
    const std::string byLetter(1, name[0]);
    const std::string byHex{hex[first >> 4], hex[first & 15]};
    for (const std::string& dir : directories) {
        for (const std::string& sub : {byLetter, byHex}) {
            std::string entry = readFile(dir + "/" + sub + "/" + name);
            if (!entry.empty()) return entry;
        }
    }
    return {};
}

}  // namespace

std::vector<KeyDecoder::ExtraSequence> parse(std::string_view entry) {
    std::vector<KeyDecoder::ExtraSequence> keys;
    const int magic = shortAt(entry, 0);
    if (magic != legacyMagic && magic != extendedMagic) return keys;
    const int namesSize = shortAt(entry, 2), booleans = shortAt(entry, 4), numbers = shortAt(entry, 6);
    const int strings = shortAt(entry, 8), tableSize = shortAt(entry, 10);
    if (namesSize < 0 || booleans < 0 || numbers < 0 || strings < 0 || tableSize < 0) return keys;
    // The header is six 16-bit numbers, 12 bytes. With 21 bytes of names and 38 booleans the
    // numbers would start at 71, so they start at 72.
    std::size_t at = 12 + static_cast<std::size_t>(namesSize) + static_cast<std::size_t>(booleans);
    if (at % 2 != 0) ++at;  // numbers start on an even byte
    at += static_cast<std::size_t>(numbers) * (magic == extendedMagic ? 4 : 2);
    const std::size_t offsets = at;
    const std::size_t table = offsets + static_cast<std::size_t>(strings) * 2;
    // Must precede the substr, which throws if its start lies beyond the end; a truncated entry
    // gives no keys.
    if (table + static_cast<std::size_t>(tableSize) > entry.size()) return keys;
    const std::string_view strTable = entry.substr(table, static_cast<std::size_t>(tableSize));
    for (const Capability& cap : capabilities) {
        // An entry may end its offsets early; capabilities beyond that count are absent. A
        // negative offset below also means no string.
        if (cap.index >= strings) continue;
        const int offset = shortAt(entry, offsets + static_cast<std::size_t>(cap.index) * 2);
        if (offset < 0 || static_cast<std::size_t>(offset) >= strTable.size()) continue;
        const std::string_view rest = strTable.substr(static_cast<std::size_t>(offset));
        const std::string_view value = rest.substr(0, rest.find('\0'));
        // Single bytes (Backspace, Tab) keep their meaning from the key table.
        if (value.size() >= 2 && value[0] == '\x1b') keys.push_back({std::string(value), cap.key});
    }
    return keys;
}

std::vector<KeyDecoder::ExtraSequence> load(const char* terminalName) {
    // The name becomes part of a path, where a slash would lead out of the searched subdirectory.
    if (terminalName == nullptr || *terminalName == '\0' || std::string_view(terminalName).find('/') != std::string_view::npos)
        return {};
    return parse(findEntry(terminalName));
}

}  // namespace TerminfoKeys
