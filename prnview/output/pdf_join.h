// One PDF made of runs of pages, each run a complete PDF as cairo writes it. Every run's objects
// are renumbered once, when the run is added, and kept in spool files with their
// cross-reference entries (an object the store holds already is shared); the pages hang in a
// page tree of small nodes that the store keeps itself. Writing the document copies what is
// kept and adds the tree, a catalog and the table's head; updating a document written before
// appends only what changed since: the new objects, the tree's nodes along the last page, and a
// cross-reference section that refers back to the one before. So adding pages costs what the
// new pages cost, however many pages came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace PdfJoin {

// An object kept: its number, and where its text after "N 0 obj" lies in the spool.
struct Kept {
    int64_t number = 0;
    int64_t offset = 0;
    int64_t size = 0;
};

// What the store held at one moment, to go back to.
struct Mark {
    int64_t objectBytes = 0;
    int64_t objectCount = 0;
    int64_t pageCount = 0;
};

// The document as last written by write or update, for the next update.
struct Written {
    int64_t bytes = 0;                            // its size; 0: nothing written
    int64_t table = 0;                            // where its last cross-reference section begins
    int64_t size = 0;                             // its /Size: one past the highest object number in it
    int64_t root = 0;                             // the page tree node its catalog names
    Mark upTo;                                    // the objects of the store it holds
    std::unordered_map<int64_t, uint64_t> nodes;  // its page tree nodes: a hash of their text
};

struct Store {
    FILE* objects = nullptr;  // the objects of every page, renumbered, one after another
    FILE* entries = nullptr;  // their cross-reference entries, 20 bytes each, by number
    FILE* kids = nullptr;     // the number of every page, in page order, 8 bytes each
    int64_t objectBytes = 0;
    int64_t objectCount = 0;  // numbers given out, the page tree's nodes among them
    int64_t pageCount = 0;
    // The page tree's nodes by level: tree[0] the nodes over the pages, tree.back() the root.
    std::vector<std::vector<int64_t>> tree;
    // Objects by a hash of their text, so that one met again is referred to, not kept twice:
    // runs of pages drawn apart embed the same font subsets.
    std::unordered_map<uint64_t, Kept> byContent;
    Written written;
};

// Spool files in the folder for temporary files. False with error set.
bool open(Store& store, std::string& error);
void close(Store& store);

Mark mark(const Store& store);
void rollback(Store& store, const Mark& mark);

// Adds the pages of a PDF with one cross-reference table, its objects each on their own (what
// cairo writes for PDF 1.4), after the pages kept; its first `skipped` pages are left out, with
// whatever only they refer to. False with error set, and nothing added, when the PDF is not of
// that form or the spool cannot take it.
bool append(Store& store, const uint8_t* pdf, size_t size, std::string& error, int skipped = 0);

// Writes the document of every page kept onto the descriptor, from its current position, and
// notes it as written.
bool write(Store& store, int into, std::string& error);

// Appends to the document last written, whose end the descriptor is at, what turns it into the
// document of every page kept now. False with error set; what was appended is then to be cut
// off again (at store.written.bytes, which stays as it was).
bool update(Store& store, int into, std::string& error);

// The size write would give the document now, near enough to tell how much of an updated
// document is left over from earlier updates.
int64_t wholeSize(const Store& store);

}  // namespace PdfJoin
