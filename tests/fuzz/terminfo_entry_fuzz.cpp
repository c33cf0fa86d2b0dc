// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS terminfo_entry_fuzz.
//
// The input is a compiled terminal description, well-formed or not. The reader must never
// read past it (AddressSanitizer sees the input in a buffer of its exact size), must take it
// only when its sections fit, and every lookup by name must answer from inside the entry:
// a flag or number from its sections, a string from its string table, ended before the
// table ends and holding no zero byte; an extended string from the entry's bytes after that
// table, the same way. Looked up by name, a capability is what its position gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminfo_entry.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// A few lookups by name, which must answer as the lookup by position does.
constexpr std::string_view someBooleans[] = {"am", "bce", "xenl", "OTxr", "", "zz"};
constexpr std::string_view someNumbers[] = {"cols", "colors", "OTkn", "Tc"};
constexpr std::string_view someStrings[] = {"cup", "kdch1", "kf63", "box1", "smcup", "x"};
// One extended name: a lookup reads the whole extended section whatever the name.
constexpr std::string_view someExtended[] = {"Ss"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The bytes in a heap block of exactly their size, so that one byte too far is caught.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.shrink_to_fit();
    const TerminfoEntry::Entry entry = TerminfoEntry::parse(bytes);
    if (!entry.present()) {
        check(entry.bytes.empty());
        return 0;
    }
    check(entry.bytes == bytes);
    check(entry.tableAt + entry.tableSize <= entry.bytes.size());
    check(entry.booleansAt + entry.booleanCount <= entry.numbersAt);
    check(entry.numbersAt <= entry.offsetsAt && entry.offsetsAt <= entry.tableAt);

    // Every position of each section, the standard ones and a few past the entry's own.
    const char* tableStart = entry.bytes.data() + entry.tableAt;
    const char* tableEnd = tableStart + entry.tableSize;
    for (std::size_t i = 0; i < std::max(entry.booleanCount, TerminfoEntry::booleanNames().size()) + 2; ++i) {
        if (TerminfoEntry::flagAt(entry, i)) check(i < entry.booleanCount && entry.bytes[entry.booleansAt + i] == 1);
    }
    for (std::size_t i = 0; i < std::max(entry.numberCount, TerminfoEntry::numberNames().size()) + 2; ++i) {
        if (const auto value = TerminfoEntry::numberAt(entry, i)) check(*value >= 0 && i < entry.numberCount);
    }
    for (std::size_t i = 0; i < std::max(entry.stringCount, TerminfoEntry::stringNames().size()) + 2; ++i) {
        const auto value = TerminfoEntry::stringAt(entry, i);
        if (!value) continue;
        check(i < entry.stringCount);
        check(value->data() >= tableStart && value->data() + value->size() < tableEnd);
        check(value->data()[value->size()] == '\0');
        check(value->find('\0') == std::string_view::npos);
    }
    // An extended string, too, lies inside the entry, ended by its zero byte.
    const char* entryEnd = entry.bytes.data() + entry.bytes.size();
    for (std::string_view name : someExtended) {
        const auto value = TerminfoEntry::extendedString(entry, name);
        if (!value) continue;
        check(value->data() >= tableEnd && value->data() + value->size() < entryEnd);
        check(value->data()[value->size()] == '\0');
        check(value->find('\0') == std::string_view::npos);
    }
    for (std::string_view name : someBooleans) {
        const auto index = TerminfoEntry::booleanIndex(name);
        check(TerminfoEntry::flag(entry, name) == (index && TerminfoEntry::flagAt(entry, *index)));
    }
    for (std::string_view name : someNumbers) {
        const auto index = TerminfoEntry::numberIndex(name);
        check(TerminfoEntry::number(entry, name) == (index ? TerminfoEntry::numberAt(entry, *index) : std::nullopt));
    }
    for (std::string_view name : someStrings) {
        const auto index = TerminfoEntry::stringIndex(name);
        check(TerminfoEntry::string(entry, name) == (index ? TerminfoEntry::stringAt(entry, *index) : std::nullopt));
    }
    return 0;
}
