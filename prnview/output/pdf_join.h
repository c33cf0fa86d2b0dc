// One PDF made of runs of pages, each run a complete PDF as cairo writes it. Every run's objects
// are renumbered once, when the run is added, and kept in spool files with their
// cross-reference entries (an object the store holds already is shared); writing the document copies what is kept and adds a page tree, a
// catalog and the table's head. So adding pages costs what the new pages cost, and writing the
// whole document a copy of its bytes, however many pages came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace PdfJoin {

// An object kept: its number, and where its text after "N 0 obj" lies in the spool.
struct Kept {
    int64_t number = 0;
    int64_t offset = 0;
    int64_t size = 0;
};

struct Store {
    FILE* objects = nullptr;  // the objects of every page, renumbered, one after another
    FILE* entries = nullptr;  // their cross-reference entries, 20 bytes each, by number
    FILE* kids = nullptr;     // "N 0 R " for every page, in page order
    int64_t objectBytes = 0;
    int64_t objectCount = 0;
    int64_t kidBytes = 0;
    int64_t pageCount = 0;
    // Objects by a hash of their text, so that one met again is referred to, not kept twice:
    // runs of pages drawn apart embed the same font subsets.
    std::unordered_map<uint64_t, Kept> byContent;
};

// What the store held at one moment, to go back to.
struct Mark {
    int64_t objectBytes = 0;
    int64_t objectCount = 0;
    int64_t kidBytes = 0;
    int64_t pageCount = 0;
};

// Spool files in the folder for temporary files. False with error set.
bool open(Store& store, std::string& error);
void close(Store& store);

Mark mark(const Store& store);
void rollback(Store& store, const Mark& mark);

// Adds the pages of a PDF with one cross-reference table, its objects each on their own (what
// cairo writes for PDF 1.4), after the pages kept. False with error set, and nothing added,
// when the PDF is not of that form or the spool cannot take it.
bool append(Store& store, const uint8_t* pdf, size_t size, std::string& error);

// Writes the document of every page kept onto the descriptor, from its current position.
bool write(Store& store, int into, std::string& error);

}  // namespace PdfJoin
