/*
 * Turns a terminal description into a list of escape sequences, each paired with its key. Both
 * parse and load obtain an entry and pass it to keysOf, which looks up one fixed table of
 * capability names.
 */
#include "terminfo_keys.h"

#include <cstdint>

#include "terminfo_entry.h"

namespace TerminfoKeys {
namespace {

using Host::Key;
using Host::NamedKey;

struct Capability {
    std::string_view name;  // terminfo capability name
    Key key;
};

constexpr Key fn(uint8_t n) { return Key::named(NamedKey::Function, n); }

constexpr Capability capabilities[] = {
    {"kdch1", Key::named(NamedKey::Delete)},
    {"kcud1", Key::named(NamedKey::Down)},
    {"khome", Key::named(NamedKey::Home)},
    {"kich1", Key::named(NamedKey::Insert)},
    {"kcub1", Key::named(NamedKey::Left)},
    {"knp", Key::named(NamedKey::PageDown)},
    {"kpp", Key::named(NamedKey::PageUp)},
    {"kcuf1", Key::named(NamedKey::Right)},
    {"kcuu1", Key::named(NamedKey::Up)},
    {"kcbt", Key::named(NamedKey::ShiftTab)},
    {"kend", Key::named(NamedKey::End)},
    {"kf1", fn(1)},
    {"kf2", fn(2)},
    {"kf3", fn(3)},
    {"kf4", fn(4)},
    {"kf5", fn(5)},
    {"kf6", fn(6)},
    {"kf7", fn(7)},
    {"kf8", fn(8)},
    {"kf9", fn(9)},
    {"kf10", fn(10)},
    {"kf11", fn(11)},
    {"kf12", fn(12)},
};

}  // namespace

std::vector<KeyDecoder::ExtraSequence> keysOf(const TerminfoEntry::Entry& entry) {
    std::vector<KeyDecoder::ExtraSequence> keys;
    // The result follows table order, and a sequence shared by two capabilities is listed twice.
    for (const Capability& cap : capabilities) {
        // The view points into entry.bytes, so a kept value is copied into its own string. For
        // kf1, ESC O P is kept; a lone 0x7f for kdch1 is dropped.
        const auto value = TerminfoEntry::string(entry, cap.name);
        // Single bytes (Backspace, Tab) keep their meaning from the key table.
        if (value && value->size() >= 2 && (*value)[0] == '\x1b') keys.push_back({std::string(*value), cap.key});
    }
    return keys;
}

// The temporary entry lives until keysOf returns, long enough since the result owns its bytes.
std::vector<KeyDecoder::ExtraSequence> parse(std::string_view entry) {
    return keysOf(TerminfoEntry::parse(std::string(entry)));
}

std::vector<KeyDecoder::ExtraSequence> load(const char* terminalName) {
    return keysOf(TerminfoEntry::load(terminalName));
}

}  // namespace TerminfoKeys
