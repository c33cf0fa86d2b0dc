#include "sheet_glyphs.h"

#include <algorithm>

namespace SheetGlyphs {

namespace {

uint64_t mixed(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Positions on a sheet are multiples of a few steps, so the fields are mixed well.
uint64_t hashOf(const Interpreter::Glyph& g) {
    const uint64_t place = uint64_t(uint32_t(g.x)) | uint64_t(uint32_t(g.y)) << 32;
    const uint64_t cell = uint64_t(uint32_t(g.width)) | uint64_t(uint32_t(g.sheet)) << 32;
    const uint64_t look = uint64_t(g.code) | uint64_t(g.pitch) << 8 | uint64_t(g.styles) << 16;
    return mixed(place * 0x9e3779b97f4a7c15ull ^ mixed(cell ^ look << 40));
}

}  // namespace

uint8_t& StrikeCounts::of(const Interpreter::Glyph& glyph) {
    if (2 * (used + 1) > slots.size()) grow();
    const size_t mask = slots.size() - 1;
    for (size_t i = hashOf(glyph) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots[i];
        if (slot.generation != generation) {
            slot = Slot{glyph, generation, 0};
            ++used;
            return slot.strikes;
        }
        if (slot.glyph == glyph) return slot.strikes;
    }
}

// Twice the slots, at most half of them in use.
void StrikeCounts::grow() {
    const std::vector<Slot> old = std::move(slots);
    slots.assign(std::max<size_t>(1024, 2 * old.size()), Slot{{}, 0, 0});
    const size_t mask = slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.generation != generation) continue;
        size_t i = hashOf(slot.glyph) & mask;
        while (slots[i].generation == generation) i = (i + 1) & mask;
        slots[i] = slot;
    }
}

void StrikeCounts::clear() {
    if (used == 0) return;
    used = 0;
    if (++generation != 0) return;
    // Every generation has been used: the slots start over.
    for (Slot& slot : slots) slot.generation = 0;
    generation = 1;
}

void addCounted(Sheet& sheet, const Interpreter::Glyph& glyph) {
    if (sheet.inOrder) {
        // No glyph so far came twice.
        sheet.inOrder = false;
        for (const Interpreter::Glyph& kept : sheet.glyphs) sheet.strikes.of(kept) = 1;
    }
    uint8_t& strikes = sheet.strikes.of(glyph);
    if (strikes >= strikesDrawn) return;
    ++strikes;
    sheet.glyphs.push_back(glyph);
}

void clear(Sheet& sheet) {
    sheet.glyphs.clear();
    sheet.inOrder = true;
    sheet.strikes.clear();
}

}  // namespace SheetGlyphs
