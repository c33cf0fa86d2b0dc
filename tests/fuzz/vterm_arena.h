// Memory for libvterm from one buffer that is taken back whole before each input.
//
// A new terminal for every input is a fresh state by construction; with its memory from here it
// costs a fraction of what the sanitizer's allocator asks for a hundred kilobytes of cells. The
// blocks keep what the sanitizer checks of them: a poisoned gap around each one and a freed block
// poisoned, so a copy by libvterm past a block or into a freed one is still reported. Zeroed,
// as libvterm's own calloc-based allocator gives them. A block that does not fit (many resizes
// in one input) comes from calloc.
#pragma once

#include <vterm.h>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// A compiler without the sanitizer's headers (clang without its runtime package) builds no
// sanitizer run, where poisoning does nothing.
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include <cstddef>
#include <cstdlib>
#include <cstring>

class VTermArena {
public:
    VTermArena() { ASAN_POISON_MEMORY_REGION(bytes_, sizeof bytes_); }
    VTermArena(const VTermArena&) = delete;
    VTermArena& operator=(const VTermArena&) = delete;

    // A terminal whose memory is this arena's, all blocks of the one before taken back.
    VTerm* newTerminal(int rows, int columns) {
        ASAN_POISON_MEMORY_REGION(bytes_, used_);
        used_ = 0;
        return vterm_new_with_allocator(rows, columns, &functions_, this);
    }

private:
    static constexpr std::size_t align = 16;
    static constexpr std::size_t gap = 16;  // poisoned after each block

    struct alignas(align) Header {
        std::size_t size;
    };

    static void* allocate(std::size_t size, void* self) {
        auto& arena = *static_cast<VTermArena*>(self);
        const std::size_t rounded = (size + align - 1) / align * align;
        if (sizeof(Header) + rounded + gap > sizeof arena.bytes_ - arena.used_) return std::calloc(1, size);
        unsigned char* block = arena.bytes_ + arena.used_ + sizeof(Header);
        arena.used_ += sizeof(Header) + rounded + gap;
        ASAN_UNPOISON_MEMORY_REGION(block - sizeof(Header), sizeof(Header));
        header(block)->size = size;
        ASAN_POISON_MEMORY_REGION(block - sizeof(Header), sizeof(Header));
        ASAN_UNPOISON_MEMORY_REGION(block, size);
        std::memset(block, 0, size);
        return block;
    }

    static void release(void* pointer, void* self) {
        auto& arena = *static_cast<VTermArena*>(self);
        auto* block = static_cast<unsigned char*>(pointer);
        if (block < arena.bytes_ || block >= arena.bytes_ + sizeof arena.bytes_) {
            std::free(pointer);
            return;
        }
        ASAN_UNPOISON_MEMORY_REGION(block - sizeof(Header), sizeof(Header));
        const std::size_t size = header(block)->size;
        ASAN_POISON_MEMORY_REGION(block - sizeof(Header), sizeof(Header) + size);
    }

    static Header* header(unsigned char* block) { return reinterpret_cast<Header*>(block - sizeof(Header)); }

    // Room for the terminal at its largest and a few dozen resizes, each a new screen buffer
    // of up to about a hundred kilobytes, which calloc would map afresh for every input.
    alignas(align) unsigned char bytes_[1 << 22];
    std::size_t used_ = 0;
    VTermAllocatorFunctions functions_{allocate, release};
};
