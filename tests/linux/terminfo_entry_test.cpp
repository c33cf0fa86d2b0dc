// The compiled terminal description reader, held against the system's own infocmp: the name
// tables in entry order, whole real entries, and files that are no entries at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "terminfo_entry.h"
#include "terminfo_test_support.h"

namespace {

namespace fs = std::filesystem;
using TerminfoTest::compiledEntry;
using TerminfoTest::infocmp;

// A private terminfo directory, removed at the end.
struct EntryDirectory {
    fs::path root;
    EntryDirectory() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char pattern[] = "/tmp/terminfo-test-XXXXXX";
        root = mkdtemp(pattern);
        // Entries lie in a directory named by their first letter, and write does not create
        // directories. Names used with write therefore begin with t; another letter needs its own
        // directory first.
        fs::create_directories(root / "t");
    }
    // Removes symbolic links themselves and does not follow them, so a link to a device is no
    // problem here.
    ~EntryDirectory() { fs::remove_all(root); }
    fs::path place(const std::string& name) const { return root / name.substr(0, 1) / name; }
    void write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before infocmp or the reader opens it.
        std::ofstream(place(name), std::ios::binary) << bytes;
    }
};

// Every capability with a value of its own: string i is ESC, i, ';' and number i is 1000 + i.
std::string everyCapabilityEntry(int magic) {
    std::vector<int> numbers;
    std::vector<std::optional<std::string>> strings;
    // Every value differs and none is negative, so no number can be taken for its neighbour or for
    // an absent one.
    for (std::size_t i = 0; i < TerminfoEntry::numberNames().size(); ++i) numbers.push_back(1000 + static_cast<int>(i));
    for (std::size_t i = 0; i < TerminfoEntry::stringNames().size(); ++i)
        strings.emplace_back("\x1b" + std::to_string(i) + ";");
    return compiledEntry(magic, "tall|every capability", std::vector<int>(TerminfoEntry::booleanNames().size(), 0),
                         numbers, strings);
}

TEST(TerminfoEntry, NameTablesAreInTheOrderInfocmpReads) {
    EntryDirectory dir;
    // Octal 0432 is 282, the magic number of the format with 16-bit numbers.
    dir.write("tall", everyCapabilityEntry(0432));
    const auto described = infocmp("tall", dir.root, true);
    ASSERT_TRUE(described.found) << "infocmp (Debian ncurses-bin) is needed; scripts/install-deps installs it";
    // The value tells the position it was stored at. The second string name is bel, so infocmp has
    // to report ESC 1; for it; two names swapped in the table would fail at both places.
    for (std::size_t i = 0; i < TerminfoEntry::stringNames().size(); ++i) {
        const std::string name(TerminfoEntry::stringNames()[i]);
        ASSERT_TRUE(described.strings.count(name)) << name;
        EXPECT_EQ(described.strings.at(name), "\x1b" + std::to_string(i) + ";") << name;
    }
    for (std::size_t i = 0; i < TerminfoEntry::numberNames().size(); ++i) {
        const std::string name(TerminfoEntry::numberNames()[i]);
        ASSERT_TRUE(described.numbers.count(name)) << name;
        EXPECT_EQ(described.numbers.at(name), 1000 + static_cast<int>(i)) << name;
    }
    // Booleans carry no value, so each index is shown by an entry with only that one set.
    for (std::size_t i = 0; i < TerminfoEntry::booleanNames().size(); ++i) {
        std::vector<int> booleans(TerminfoEntry::booleanNames().size(), 0);
        booleans[i] = 1;
        // Writes the same file anew in each round, with no numbers or strings.
        dir.write("tone", compiledEntry(0432, "tone|one boolean", booleans, {}, {}));
        const auto one = infocmp("tone", dir.root, true);
        // Has to stop the test, because the next line reads the first flag and there must be one.
        ASSERT_EQ(one.flags.size(), 1u) << i;
        EXPECT_EQ(one.flags.begin()->first, TerminfoEntry::booleanNames()[i]) << i;
    }
}

// infocmp shows the line-drawing pairs sorted; compare them as a set of pairs.
std::string comparable(std::string_view name, std::string_view value) {
    if (name != "acsc") return std::string(value);
    std::vector<std::string> pairs;
    // Each pair is a line-drawing code and the character that draws it, so they are sorted as
    // units: "qqaa" and "aaqq" both become "aaqq". Sorting single characters would hide a wrong
    // pairing.
    for (std::size_t i = 0; i < value.size(); i += 2) pairs.emplace_back(value.substr(i, 2));
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& p : pairs) out += p;
    return out;
}

// The lookup has to undo the table for each position. This also shows that no name stands twice in
// a table, since one lookup cannot give two positions.
TEST(TerminfoEntry, EachNameFindsItsOwnPosition) {
    for (std::size_t i = 0; i < TerminfoEntry::booleanNames().size(); ++i)
        EXPECT_EQ(TerminfoEntry::booleanIndex(TerminfoEntry::booleanNames()[i]), i);
    for (std::size_t i = 0; i < TerminfoEntry::numberNames().size(); ++i)
        EXPECT_EQ(TerminfoEntry::numberIndex(TerminfoEntry::numberNames()[i]), i);
    for (std::size_t i = 0; i < TerminfoEntry::stringNames().size(); ++i)
        EXPECT_EQ(TerminfoEntry::stringIndex(TerminfoEntry::stringNames()[i]), i);
    // Near misses have to fail as well: kdch and kdch12 are one character off kdch1, and "cols "
    // has a blank too many.
    for (const char* unknown : {"", "a", "zz", "kdch", "kdch12", "cols ", "AAAA"}) {
        EXPECT_FALSE(TerminfoEntry::booleanIndex(unknown).has_value()) << unknown;
        EXPECT_FALSE(TerminfoEntry::numberIndex(unknown).has_value()) << unknown;
        EXPECT_FALSE(TerminfoEntry::stringIndex(unknown).has_value()) << unknown;
    }
}

TEST(TerminfoEntry, ReadsRealEntriesAsInfocmpDoes) {
    for (const char* term : {"xterm", "xterm-256color", "screen", "tmux-256color", "rxvt-unicode", "linux", "vt100"}) {
        const auto described = infocmp(term, "", true);  // -x, which also shows the obsolete termcap ones
        const auto entry = TerminfoEntry::load(term);
        // Reports the terminal and goes on with the next one, while the assertion below would end
        // the test for all that follow.
        if (!described.found) {
            ADD_FAILURE() << term << ": infocmp does not know it (is ncurses-bin installed?)";
            continue;
        }
        ASSERT_TRUE(entry.present()) << term;
        // Counts what the reader found. Two sides that agree on finding nothing would pass each
        // comparison, and the check for more than 20 rules that out.
        int seen = 0;
        for (std::string_view name : TerminfoEntry::booleanNames()) {
            EXPECT_EQ(TerminfoEntry::flag(entry, name), described.flags.count(std::string(name)) == 1)
                << term << " " << name;
            seen += TerminfoEntry::flag(entry, name);
        }
        for (std::string_view name : TerminfoEntry::numberNames()) {
            const auto it = described.numbers.find(std::string(name));
            const auto ours = TerminfoEntry::number(entry, name);
            EXPECT_EQ(ours.has_value(), it != described.numbers.end()) << term << " " << name;
            // A failed expectation does not stop the test, so both sides are checked again before
            // either value is read.
            if (ours && it != described.numbers.end()) {
                EXPECT_EQ(*ours, it->second) << term << " " << name;
            }
            seen += ours.has_value();
        }
        for (std::string_view name : TerminfoEntry::stringNames()) {
            const auto it = described.strings.find(std::string(name));
            const auto ours = TerminfoEntry::string(entry, name);
            EXPECT_EQ(ours.has_value(), it != described.strings.end()) << term << " " << name;
            if (ours && it != described.strings.end()) {
                EXPECT_EQ(comparable(name, *ours), comparable(name, it->second)) << term << " " << name;
            }
            seen += ours.has_value();
        }
        EXPECT_GT(seen, 20) << term;
        // The strings of the extended section, the ones infocmp -x shows beyond the standard names.
        for (const auto& [name, value] : described.strings) {
            // The two sections are kept apart: a standard name is found through string and must
            // not turn up among the extended ones.
            if (TerminfoEntry::stringIndex(name)) {
                EXPECT_FALSE(TerminfoEntry::extendedString(entry, name).has_value()) << term << " " << name;
                continue;
            }
            EXPECT_EQ(TerminfoEntry::extendedString(entry, name), value) << term << " " << name;
        }
        EXPECT_FALSE(TerminfoEntry::extendedString(entry, "no-such-capability").has_value()) << term;
    }
    // Fixed values that do not come from infocmp, so a mistake shared by the helper and the reader
    // would still show.
    EXPECT_EQ(TerminfoEntry::extendedString(TerminfoEntry::load("xterm-256color"), "Ss"), "\x1b[%p1%d q");
    EXPECT_EQ(TerminfoEntry::string(TerminfoEntry::load("xterm"), "cup"), "\x1b[%i%p1%d;%p2%dH");
    EXPECT_FALSE(TerminfoEntry::string(TerminfoEntry::load("dumb"), "cup").has_value());
    EXPECT_FALSE(TerminfoEntry::string(TerminfoEntry::load("xterm"), "no-such-capability").has_value());
}

TEST(TerminfoEntry, WideNumbersOfTheExtendedFormat) {
    // In the entry -1 stands for an absent number, which is why lines has no value below.
    std::vector<int> numbers(14, -1);
    // 0x1000000 is 16777216 and does not fit in 16 bits, so it can only be read right when the
    // numbers are taken as 32 bits wide.
    numbers[13] = 0x1000000;  // colors
    numbers[0] = 132;
    // Octal 01036 is 542, the magic number of the format with 32-bit numbers. The booleans are bw
    // and am, the strings cbt, which is absent, and bel.
    const auto entry = TerminfoEntry::parse(compiledEntry(01036, "wide", {0, 1}, numbers, {std::nullopt, "\x07"}));
    ASSERT_TRUE(entry.present());
    EXPECT_EQ(TerminfoEntry::number(entry, "colors"), 0x1000000);
    EXPECT_EQ(TerminfoEntry::number(entry, "cols"), 132);
    EXPECT_FALSE(TerminfoEntry::number(entry, "lines").has_value());
    EXPECT_FALSE(TerminfoEntry::number(entry, "pairs").has_value());  // past the entry's numbers
    EXPECT_TRUE(TerminfoEntry::flag(entry, "am"));
    EXPECT_FALSE(TerminfoEntry::flag(entry, "bw"));
    EXPECT_EQ(TerminfoEntry::string(entry, "bel"), "\x07");
    EXPECT_FALSE(TerminfoEntry::string(entry, "cbt").has_value());
}

TEST(TerminfoEntry, CutOrBrokenEntriesAreNoEntries) {
    const std::string whole = TerminfoEntry::load("xterm").bytes;
    ASSERT_FALSE(whole.empty());
    // A cut of a real entry before the end of its string table is refused; the extended
    // capabilities that may follow are not needed.
    const auto full = TerminfoEntry::parse(whole);
    // Tries every length from nothing to one byte short of the whole, so each boundary between two
    // sections is met once.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const auto entry = TerminfoEntry::parse(whole.substr(0, size));
        // From the end of the string table on, the entry counts as present, even when the cut
        // falls inside the extended section.
        EXPECT_EQ(entry.present(), size >= full.tableAt + full.tableSize) << size;
        if (entry.present()) {
            EXPECT_EQ(TerminfoEntry::string(entry, "cup"), TerminfoEntry::string(full, "cup"));
        }
        // A cut extended section gives its strings whole or not at all.
        const auto cursorShape = TerminfoEntry::extendedString(entry, "Ss");
        if (cursorShape) {
            EXPECT_EQ(cursorShape, TerminfoEntry::extendedString(full, "Ss")) << size;
        }
    }
    // Makes sure that the whole entry has the string; otherwise the loop above would have had
    // nothing to compare.
    EXPECT_EQ(TerminfoEntry::extendedString(full, "Ss"), "\x1b[%p1%d q");
    // A string offset past the table, and a last string without its end, are absent values.
    std::string broken = compiledEntry(0432, "broken", {}, {}, {"\x1b[A", "\x1b[B"});
    broken.pop_back();                                             // the last string loses its terminating zero
    ASSERT_TRUE(TerminfoEntry::parse(broken).present() == false);  // the table is now shorter than its size
    std::string unterminated = compiledEntry(0432, "broken", {}, {}, {"\x1b[A", "\x1b[B"});
    // The size still agrees, so the entry itself is accepted, but its last string now runs to the
    // end of the table without a zero. Only bel is lost; cbt before it is still read.
    unterminated.back() = 'x';
    const auto entry = TerminfoEntry::parse(unterminated);
    ASSERT_TRUE(entry.present());
    EXPECT_EQ(TerminfoEntry::string(entry, "cbt"), "\x1b[A");
    EXPECT_FALSE(TerminfoEntry::string(entry, "bel").has_value());
    EXPECT_FALSE(TerminfoEntry::parse("#!/bin/sh\nnot an entry\n").present());
}

TEST(TerminfoEntry, HostileFilesAreIgnoredLikeMissingOnes) {
    EntryDirectory dir;
    // Puts the private directory first in the search. HOME points there as well, so that entries
    // in the home directory of whoever runs the tests play no part.
    setenv("TERMINFO", dir.root.c_str(), 1);
    setenv("TERMINFO_DIRS", "", 1);
    setenv("HOME", dir.root.c_str(), 1);
    // A device that never ends: reading it to its end would not return.
    fs::create_symlink("/dev/zero", dir.place("tzero"));
    // Opening a FIFO for reading normally waits for a writer, and none comes here.
    ASSERT_EQ(mkfifo(dir.place("tfifo").c_str(), 0600), 0);
    fs::create_directories(dir.place("tdir"));
    // Begins with a complete entry, so its contents alone would not rule it out; its size has to.
    // The same entry without the extra bytes is tgood, which loads.
    dir.write("thuge", everyCapabilityEntry(0432) + std::string(TerminfoEntry::maxEntrySize, 'x'));
    dir.write("tgood", everyCapabilityEntry(0432));
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"tzero", "tfifo", "tdir", "thuge", "tmissing", ".", "..", "t/../tgood"})
        EXPECT_FALSE(TerminfoEntry::load(name).present()) << name;
    // One limit for all eight names together, so a long read or wait on any of them fails the
    // test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(TerminfoEntry::load("tgood").present());
    // A hostile entry in $TERMINFO hides nothing: the search goes on to the system's entry.
    fs::remove(dir.place("tgood"));
    // The constructor made only the directory for t, and the link needs the one for x.
    fs::create_directories(dir.root / "x");
    fs::create_symlink("/dev/zero", dir.place("xterm"));
    // The private xterm is an endless device, so a cup string can only come from an entry found
    // further on.
    EXPECT_TRUE(TerminfoEntry::string(TerminfoEntry::load("xterm"), "cup").has_value());
}

}  // namespace
