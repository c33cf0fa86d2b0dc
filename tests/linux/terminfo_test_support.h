// Compiled terminal descriptions built by the tests, and what the system's `infocmp -1`
// says of an entry, to hold the reader's results against.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TerminfoTest {

// Low byte first, and only the low 16 bits are kept. The value -1 for an absent number or string
// therefore becomes FF FF.
inline void addShort(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Four bytes, low byte first: 80 gives 50 00 00 00, and -1 gives four FF bytes, the wide form of
// an absent number.
inline void addLong(std::string& out, int value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A compiled entry with these sections: booleans (0 or 1), numbers (-1 absent), strings.
inline std::string compiledEntry(int magic, const std::string& names, const std::vector<int>& booleans,
                                 const std::vector<int>& numbers,
                                 const std::vector<std::optional<std::string>>& strings) {
    std::string table;
    std::vector<int> offsets;
    for (const auto& value : strings) {
        // An absent string gets -1 and takes no room in the table, while a present but empty one
        // has a real offset and its own NUL. For "ab", absent, "c" the offsets are 0, -1 and 3,
        // and the table is 5 bytes long.
        offsets.push_back(value ? static_cast<int>(table.size()) : -1);
        // The NUL is added as a character. Written as a string literal it would add nothing, and
        // the values would run together.
        if (value) table += *value + '\0';
    }
    std::string out;
    // Six shorts make the 12-byte header, in the order magic, names size with its NUL, booleans,
    // numbers, strings and table size. The first five sizes and the table must match what is
    // appended below.
    for (int v : {magic, static_cast<int>(names.size()) + 1, static_cast<int>(booleans.size()),
                  static_cast<int>(numbers.size()), static_cast<int>(strings.size()), static_cast<int>(table.size())})
        addShort(out, v);
    out += names + '\0';
    for (int b : booleans) out.push_back(static_cast<char>(b));
    // The numbers start at an even offset, so an odd total of header, names and booleans gets one
    // filler byte.
    if (out.size() % 2 != 0) out.push_back('\0');
    // The magic chooses the width of the numbers only; the string offsets in the next loop are
    // shorts in both formats.
    for (int n : numbers) magic == 01036 ? addLong(out, n) : addShort(out, n);
    for (int offset : offsets) addShort(out, offset);
    return out + table;
}

// One value as infocmp writes it, back to its bytes.
inline std::string decodeInfocmpString(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A caret or backslash as the last character has nothing to combine with, so it falls
        // through to the last branch and is kept as it is.
        if (c == '^' && i + 1 < text.size()) {
            const char n = text[++i];
            // The low five bits give the control byte: ^H is 48 hex and becomes 08. The form ^?
            // does not follow that rule and stands for 7F.
            out.push_back(n == '?' ? '\x7f' : static_cast<char>(n & 0x1F));
        } else if (c == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            switch (n) {
            case 'E':
            case 'e': out.push_back('\x1b'); break;
            case 'n': out.push_back('\n'); break;
            case 'l': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 's': out.push_back(' '); break;
            default:
                if (n >= '0' && n <= '7') {
                    int value = 0, digits = 0;
                    // Takes at most three octal digits, so \177 gives 1*64 + 7*8 + 7 = 127 and a
                    // fourth digit would be ordinary text.
                    while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                        value = value * 8 + (text[i] - '0');
                        ++i, ++digits;
                    }
                    // The loop above ends one past the last digit, and the outer loop steps on by
                    // itself. Without this step back the character after the escape would be lost.
                    --i;
                    out.push_back(static_cast<char>(value == 0 ? 0200 : value));  // \0 is stored as \200
                } else {
                    out.push_back(n);  // \\ \, \^ \:
                }
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// What was read of one entry, keyed by capability name. A name that is missing from its map was
// absent or cancelled, and flags holds just the booleans that are set.
struct Described {
    bool found = false;
    std::map<std::string, bool> flags;
    std::map<std::string, int> numbers;
    std::map<std::string, std::string> strings;
};

// `infocmp -1` of one terminal name, from `directory` when it is given.
inline Described infocmp(const std::string& name, const std::string& directory = "", bool extended = false) {
    Described d;
    std::string command = "infocmp -1 ";
    if (extended) command += "-x ";
    if (!directory.empty()) command += "-A '" + directory + "' ";
    // Error text is thrown away, so an unknown terminal shows only through the exit status that
    // ends up in found.
    command += "'" + name + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return d;
    std::string all;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
    // The pipe is read to its end before it is closed. The close waits for the command, and its
    // status is 0 only when infocmp succeeded.
    d.found = pclose(pipe) == 0;
    std::size_t at = 0;
    bool header = true;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        // A last line without a line feed runs to the end of the output.
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (header) {  // the names line
            header = false;
            continue;
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        // Only the comma that ends the line is removed; commas inside a value stay.
        if (!line.empty() && line.back() == ',') line.pop_back();
        // The test for '=' keeps string values that contain an at sign, such as kich1=\E[@, from
        // being dropped as cancelled.
        if (line.find('@') != std::string::npos && line.find('=') == std::string::npos) continue;  // cancelled
        // The equals sign is looked for first because a string value may itself contain '#'.
        // Numbers come as cols#80 or in hex as colors#0x100, and base 0 lets strtol read both, the
        // second as 256.
        if (const std::size_t eq = line.find('='); eq != std::string::npos)
            d.strings[line.substr(0, eq)] = decodeInfocmpString(line.substr(eq + 1));
        else if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            d.numbers[line.substr(0, hash)] = static_cast<int>(std::strtol(line.c_str() + hash + 1, nullptr, 0));
        else d.flags[line] = true;
    }
    return d;
}

}  // namespace TerminfoTest
