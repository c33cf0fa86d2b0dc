// Key sequences read from a compiled terminal description.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "terminfo_keys.h"
#include "terminfo_test_support.h"

namespace {

using Host::Key;
using Host::NamedKey;

// Writes the low 16 bits of a value, low byte first, so 0432 (282 decimal) goes out as 1A 01. A
// value of -1 becomes FF FF, the mark of an absent string.
void addShort(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// A compiled entry with the given string capabilities (index, value) and no others.
std::string entry(int magic, const std::vector<std::pair<int, std::string>>& values) {
    const std::string names = "test|a test entry";
    // The count of 220 must stay above the highest index used in a test, 217, because the index is
    // used on the offset list without a range check.
    const int booleans = 3, numbers = 2, strings = 220;
    std::string table;
    std::vector<int> offsets(strings, -1);
    for (const auto& [index, value] : values) {
        // The offset is taken before the value is appended, so it points at its first byte. In the
        // first test "\x1b[XD" starts at 0 and takes 4 bytes and a NUL, which puts the next value
        // at 5.
        offsets[static_cast<std::size_t>(index)] = static_cast<int>(table.size());
        table += value;
        table.push_back('\0');
    }
    std::string out;
    addShort(out, magic);
    // The size of the names section counts its closing NUL, hence the 1 added here.
    addShort(out, static_cast<int>(names.size()) + 1);
    addShort(out, booleans);
    addShort(out, numbers);
    addShort(out, strings);
    addShort(out, static_cast<int>(table.size()));
    out += names;
    out.push_back('\0');
    out.append(booleans, '\1');
    // The numbers must begin at an even offset. Here the header takes 12 bytes, the names 18 with
    // their NUL and the booleans 3, which makes 33, so one padding byte follows.
    if (out.size() % 2 != 0) out.push_back('\0');
    // Numbers are 4 bytes wide under magic 01036 and 2 bytes under 0432, while the string offsets
    // after them stay at 2 bytes in both. A reader that took the wrong width would look for the
    // offsets in the wrong place.
    out.append(static_cast<std::size_t>(numbers) * (magic == 01036 ? 4 : 2), '\x7f');
    for (int offset : offsets) addShort(out, offset);
    return out + table;
}

bool has(const std::vector<KeyDecoder::ExtraSequence>& keys, const std::string& bytes, Key key) {
    for (const auto& k : keys)
        if (k.bytes == bytes && k.key == key) return true;
    return false;
}

TEST(TerminfoKeys, ReadsTheKeyCapabilitiesOfBothFormats) {
    for (int magic : {0432, 01036}) {
        const auto keys = TerminfoKeys::parse(entry(
            magic,
            {{79, "\x1b[XD"}, {76, "\x1b[XH"}, {66, "\x1b[XP"}, {217, "\x1b[X24"}, {55, "\x7f"}, {0, "\x1b[ignored"}}));
        // Six values go in and four keys come out: the single byte 7F at index 55 and the value at
        // index 0 must not be reported.
        EXPECT_EQ(keys.size(), 4u) << magic;
        EXPECT_TRUE(has(keys, "\x1b[XD", Key::named(NamedKey::Left)));
        EXPECT_TRUE(has(keys, "\x1b[XH", Key::named(NamedKey::Home)));
        EXPECT_TRUE(has(keys, "\x1b[XP", Key::named(NamedKey::Function, 1)));
        EXPECT_TRUE(has(keys, "\x1b[X24", Key::named(NamedKey::Function, 12)));
    }
}

TEST(TerminfoKeys, RefusesWhatIsNotAnEntry) {
    EXPECT_TRUE(TerminfoKeys::parse("").empty());
    EXPECT_TRUE(TerminfoKeys::parse("#!/bin/sh\nnot terminfo\n").empty());
    std::string cut = entry(0432, {{79, "\x1b[D"}});
    // The string table is 4 bytes long here, ESC [ D and a NUL. Cutting 3 leaves the ESC alone
    // while the header still announces 4, so the entry must be refused as a whole.
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(TerminfoKeys::parse(cut).empty());
    EXPECT_TRUE(TerminfoKeys::load("../../etc/passwd").empty());
    EXPECT_TRUE(TerminfoKeys::load("no-such-terminal-here").empty());
}

TEST(TerminfoKeys, FindsTheSystemEntryOfXterm) {
    const auto keys = TerminfoKeys::load("xterm-256color");
    // An empty list is taken as a machine without the database, so the test is skipped there and
    // not failed.
    if (keys.empty()) GTEST_SKIP() << "no terminfo database on this machine";
    EXPECT_TRUE(has(keys, "\x1bOD", Key::named(NamedKey::Left)));
    EXPECT_TRUE(has(keys, "\x1b[3~", Key::named(NamedKey::Delete)));
    EXPECT_TRUE(has(keys, "\x1bOP", Key::named(NamedKey::Function, 1)));
}

// Each key of the key table under the capability name that terminals give for it, checked
// against what the system's infocmp reads from the same entries.
TEST(TerminfoKeys, KeysAreTheCapabilitiesInfocmpShows) {
    const std::pair<const char*, Key> named[] = {
        {"kdch1", Key::named(NamedKey::Delete)},      {"kcud1", Key::named(NamedKey::Down)},
        {"khome", Key::named(NamedKey::Home)},        {"kich1", Key::named(NamedKey::Insert)},
        {"kcub1", Key::named(NamedKey::Left)},        {"knp", Key::named(NamedKey::PageDown)},
        {"kpp", Key::named(NamedKey::PageUp)},        {"kcuf1", Key::named(NamedKey::Right)},
        {"kcuu1", Key::named(NamedKey::Up)},          {"kcbt", Key::named(NamedKey::ShiftTab)},
        {"kend", Key::named(NamedKey::End)},          {"kf1", Key::named(NamedKey::Function, 1)},
        {"kf5", Key::named(NamedKey::Function, 5)},   {"kf10", Key::named(NamedKey::Function, 10)},
        {"kf11", Key::named(NamedKey::Function, 11)}, {"kf12", Key::named(NamedKey::Function, 12)},
    };
    for (const char* term : {"xterm", "rxvt-unicode", "screen", "tmux-256color", "linux"}) {
        const auto described = TerminfoTest::infocmp(term);
        // An assertion and not an expectation: without infocmp there is nothing to compare with,
        // so the test stops at the first terminal.
        ASSERT_TRUE(described.found) << term << ": infocmp (Debian ncurses-bin) is needed";
        const auto keys = TerminfoKeys::load(term);
        int expected = 0;
        for (const auto& [name, key] : named) {
            const auto it = described.strings.find(name);
            // Only sequences of two or more bytes that start with ESC are compared. A capability
            // the terminal lacks, or one that is a single byte such as 7F, is passed over and does
            // not count.
            if (it == described.strings.end() || it->second.size() < 2 || it->second[0] != '\x1b') continue;
            ++expected;
            EXPECT_TRUE(has(keys, it->second, key)) << term << " " << name;
        }
        // Keeps the loop from passing with little or nothing compared: at least 10 of the 16 names
        // must have given a sequence to check.
        EXPECT_GE(expected, 10) << term;
    }
}

}  // namespace
