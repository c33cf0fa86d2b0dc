#include "pdf_join.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf_run.h"
#include "temp_files.h"

namespace PdfJoin {

using PdfRun::find;
using PdfRun::number;
using PdfRun::Object;
using PdfRun::referenceAfter;
using PdfRun::textOf;

namespace {

// Objects 1 and 2 are the document's own: its catalog and information; the kept objects and
// the page tree's nodes follow.
constexpr int64_t catalog = 1;
constexpr int64_t information = 2;
constexpr int64_t firstKept = 3;

// Pages or nodes under one node of the page tree: an update rewrites the nodes along the last
// page, a few small ones.
constexpr int64_t fanout = 16;

constexpr std::string_view header = "%PDF-1.4\n%\xb5\xed\xae\xfb\n";

// Objects remembered by content, to be shared; past this many the memory starts afresh.
constexpr size_t sharedLimit = 4096;

uint64_t hashOf(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// Whether the spool holds these bytes at the offset.
bool holds(FILE* spool, int64_t at, std::string_view bytes) {
    std::string kept(bytes.size(), '\0');
    return pread(fileno(spool), kept.data(), kept.size(), at) == static_cast<ssize_t>(kept.size()) && kept == bytes;
}

bool put(FILE* spool, std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), spool) == bytes.size();
}

std::string entry(int64_t offset) {
    char line[24];
    std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
    return line;
}

// Writes all of it, or says why not.
bool writeAll(int into, std::string_view bytes, std::string& error) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(into, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Copies the bytes of a spool from `start` to `size`; in the kernel where it can.
bool copySpool(FILE* spool, int64_t start, int64_t size, int into, std::string& error) {
    const int from = fileno(spool);
    off_t at = start;
    while (at < size) {
        const ssize_t moved = sendfile(into, from, &at, static_cast<size_t>(size - at));
        if (moved > 0) continue;
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) break;
        error = std::strerror(moved < 0 ? errno : EIO);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    while (at < size) {
        const ssize_t got =
            pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(size - at)), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = std::strerror(got < 0 ? errno : EIO);
            return false;
        }
        if (!writeAll(into, std::string_view(buffer.data(), static_cast<size_t>(got)), error)) return false;
        at += got;
    }
    return true;
}

bool truncateTo(FILE* spool, int64_t size) {
    return std::fflush(spool) == 0 && ftruncate(fileno(spool), size) == 0 && std::fseek(spool, size, SEEK_SET) == 0;
}

// Pages under one node of the level.
int64_t span(size_t level) {
    int64_t pages = fanout;
    for (size_t i = 0; i < level; ++i) pages *= fanout;
    return pages;
}

// Gives the page tree the nodes `pages` pages need, numbering new ones from `next`, or leaves
// out those they no longer need. A node keeps its place and number while it is needed.
void shapeTree(Store& store, int64_t pages, int64_t& next) {
    int64_t below = pages;
    for (size_t level = 0;; ++level) {
        const auto count = static_cast<size_t>(std::max<int64_t>(1, (below + fanout - 1) / fanout));
        if (store.tree.size() <= level) store.tree.emplace_back();
        std::vector<int64_t>& nodes = store.tree[level];
        if (nodes.size() > count) nodes.resize(count);
        while (nodes.size() < count) nodes.push_back(next++);
        if (count == 1) {
            store.tree.resize(level + 1);
            return;
        }
        below = static_cast<int64_t>(count);
    }
}

std::string nodeText(const Store& store, size_t level, size_t index) {
    const auto first = static_cast<int64_t>(index) * fanout;
    // Written without the spaces a PDF may leave out: every update writes some of them again.
    std::string text = std::to_string(store.tree[level][index]) + " 0 obj<</Type/Pages";
    if (level + 1 < store.tree.size())
        text += "/Parent " + std::to_string(store.tree[level + 1][index / fanout]) + " 0 R";
    text += "/Kids[";
    if (level == 0) {
        int64_t kids[fanout] = {};
        const int64_t count = std::clamp<int64_t>(store.pageCount - first, 0, fanout);
        const auto bytes = static_cast<ssize_t>(count * static_cast<int64_t>(sizeof kids[0]));
        if (count > 0 && pread(fileno(store.kids), kids, static_cast<size_t>(bytes), first * 8) != bytes) return "";
        for (int64_t k = 0; k < count; ++k) text += (k > 0 ? " " : "") + std::to_string(kids[k]) + " 0 R";
    } else {
        const std::vector<int64_t>& below = store.tree[level - 1];
        for (auto k = static_cast<size_t>(first); k < below.size() && k < static_cast<size_t>(first + fanout); ++k) {
            text += (k > static_cast<size_t>(first) ? " " : "") + std::to_string(below[k]) + " 0 R";
        }
    }
    const int64_t under =
        std::clamp<int64_t>(store.pageCount - static_cast<int64_t>(index) * span(level), 0, span(level));
    return text + "]/Count " + std::to_string(under) + ">>endobj\n";
}

int64_t root(const Store& store) { return store.tree.back().front(); }

std::string catalogText(const Store& store) {
    return std::to_string(catalog) + " 0 obj\n<< /Type /Catalog\n   /Pages " + std::to_string(root(store)) +
           " 0 R\n>>\nendobj\n";
}

// A cross-reference section of the objects at the offsets: a subsection for each run of
// numbers.
std::string tableOf(const std::vector<std::pair<int64_t, int64_t>>& offsets) {
    std::string table = "xref\n";
    for (size_t i = 0; i < offsets.size();) {
        size_t end = i + 1;
        while (end < offsets.size() && offsets[end].first == offsets[end - 1].first + 1) ++end;
        table += std::to_string(offsets[i].first) + " " + std::to_string(end - i) + "\n";
        for (; i < end; ++i) table += entry(offsets[i].second);
    }
    return table;
}

}  // namespace

bool open(Store& store, std::string& error) {
    store = Store{};
    store.objects = TempFiles::spool(error);
    store.entries = store.objects ? TempFiles::spool(error) : nullptr;
    store.kids = store.entries ? TempFiles::spool(error) : nullptr;
    if (!store.kids) {
        close(store);
        return false;
    }
    int64_t next = firstKept;
    shapeTree(store, 0, next);  // a document without pages still has a page tree
    store.objectCount = next - firstKept;
    return true;
}

void close(Store& store) {
    for (FILE* spool : {store.objects, store.entries, store.kids}) {
        if (spool) std::fclose(spool);
    }
    store = Store{};
}

Mark mark(const Store& store) { return {store.objectBytes, store.objectCount, store.pageCount}; }

void rollback(Store& store, const Mark& mark) {
    for (auto at = store.byContent.begin(); at != store.byContent.end();) {
        at = at->second.offset >= mark.objectBytes ? store.byContent.erase(at) : std::next(at);
    }
    truncateTo(store.objects, mark.objectBytes);
    truncateTo(store.entries, mark.objectCount * 20);
    truncateTo(store.kids, mark.pageCount * 8);
    store.objectBytes = mark.objectBytes;
    store.objectCount = mark.objectCount;
    store.pageCount = mark.pageCount;
    int64_t none = firstKept + mark.objectCount;  // the nodes it needs are there already
    shapeTree(store, mark.pageCount, none);
    // The document written holds objects whose numbers go to others now: they are written
    // again at the next update.
    Written& written = store.written;
    if (written.upTo.objectCount > mark.objectCount) written.upTo = mark;
    for (auto at = written.nodes.begin(); at != written.nodes.end();) {
        at = at->first >= firstKept + mark.objectCount ? written.nodes.erase(at) : std::next(at);
    }
}

bool append(Store& store, const uint8_t* bytes, size_t size, std::string& error, int skipped) {
    const std::string_view pdf(reinterpret_cast<const char*>(bytes), size);
    std::vector<Object> objects;
    int64_t root = 0;
    int64_t tree = 0;
    std::vector<int64_t> pages;
    if (!PdfRun::readTable(pdf, objects, root, error)) {
        error = "cannot join the pages: the PDF has " + error;
        return false;
    }
    const PdfRun::Index index = PdfRun::indexOf(objects);
    if (!PdfRun::readPages(pdf, index, root, tree, pages, error)) {
        error = "cannot join the pages: the PDF has " + error;
        return false;
    }
    // The run's page tree, catalog and information are left out: the document has its own.
    const int64_t info = referenceAfter(pdf.substr(pdf.rfind("trailer")), "/Info");
    const Mark before = mark(store);
    std::fflush(store.objects);
    pages.erase(pages.begin(), pages.begin() + std::clamp<long>(skipped, 0, static_cast<long>(pages.size())));

    // The tree's nodes for the pages, and each page's parent among them.
    int64_t next = firstKept + store.objectCount;
    shapeTree(store, store.pageCount + static_cast<int64_t>(pages.size()), next);
    std::unordered_map<int64_t, int64_t> parents;
    for (size_t k = 0; k < pages.size(); ++k) {
        parents[pages[k]] = store.tree[0][static_cast<size_t>((store.pageCount + static_cast<int64_t>(k)) / fanout)];
    }
    int64_t parent = -1;  // of the page being renumbered

    // Objects are numbered once what they refer to is numbered, so that one the store already
    // holds, byte for byte (a font subset of the same glyphs, say), is referred to instead of
    // kept again. An object met again on a cycle is numbered then, and not shared. Only what
    // the pages refer to is kept.
    enum class State : uint8_t { Numbering, Numbered };
    std::unordered_map<int64_t, State> states;
    std::unordered_map<int64_t, int64_t> numbers;
    bool fine = true;
    std::function<int64_t(int64_t)> numberOf = [&](int64_t old) -> int64_t {
        if (old == tree) return parent;
        const auto numbered = numbers.find(old);
        if (numbered != numbers.end() && states[old] == State::Numbered) return numbered->second;
        const Object* o = find(index, old);
        if (o == nullptr || old == root || old == info) return -1;
        if (numbered != numbers.end()) return numbered->second;  // on a cycle
        if (states.count(old) != 0) return numbers[old] = next++;
        states[old] = State::Numbering;
        const int64_t outer = parent;
        const auto page = parents.find(old);
        parent = page == parents.end() ? -1 : page->second;
        std::string text;
        const bool read = PdfRun::renumbered(textOf(pdf, *o), numberOf, text);
        parent = outer;
        if (!read) return -1;
        const bool shared = numbers.find(old) == numbers.end() && !PdfRun::isPage(text);
        const uint64_t hash = hashOf(text);
        if (shared) {
            const auto kept = store.byContent.find(hash);
            if (kept != store.byContent.end() && static_cast<size_t>(kept->second.size) == text.size() &&
                holds(store.objects, kept->second.offset, text)) {
                states[old] = State::Numbered;
                return numbers[old] = kept->second.number;
            }
        }
        const int64_t number = numbers.count(old) != 0 ? numbers[old] : (numbers[old] = next++);
        states[old] = State::Numbered;
        const std::string head = std::to_string(number) + " 0 obj";
        const int64_t at = store.objectBytes;
        const std::string line = entry(static_cast<int64_t>(header.size()) + at);
        fine = fine && put(store.objects, head) && put(store.objects, text) &&
               pwrite(fileno(store.entries), line.data(), line.size(), (number - firstKept) * 20) ==
                   static_cast<ssize_t>(line.size());
        store.objectBytes += static_cast<int64_t>(head.size() + text.size());
        if (shared) {
            if (store.byContent.size() >= sharedLimit) store.byContent.clear();
            store.byContent[hash] = {number, at + static_cast<int64_t>(head.size()), static_cast<int64_t>(text.size())};
        }
        return number;
    };
    for (const int64_t page : pages) {
        if (numberOf(page) < 0) {
            error = "cannot join the pages: page object " + std::to_string(page) + " refers to one that is not kept";
            store.objectCount = next - firstKept;
            rollback(store, before);
            return false;
        }
    }
    store.objectCount = next - firstKept;
    for (const int64_t page : pages) {
        const int64_t number = numbers[page];
        fine = fine && std::fwrite(&number, sizeof number, 1, store.kids) == 1;
        ++store.pageCount;
    }
    fine = fine && std::fflush(store.objects) == 0 && std::fflush(store.kids) == 0;
    if (!fine) {
        error = "cannot keep the pages in " + TempFiles::spoolFolder() + ": " + std::strerror(errno);
        rollback(store, before);
    }
    return fine;
}

bool write(Store& store, int into, std::string& error) {
    std::fflush(store.objects);
    std::fflush(store.kids);
    Written written;
    const int64_t treeAt = static_cast<int64_t>(header.size()) + store.objectBytes;
    std::string tail;  // the tree, the catalog and the information
    for (size_t level = 0; level < store.tree.size(); ++level) {
        for (size_t i = 0; i < store.tree[level].size(); ++i) {
            const std::string text = nodeText(store, level, i);
            const int64_t number = store.tree[level][i];
            const std::string line = entry(treeAt + static_cast<int64_t>(tail.size()));
            if (text.empty() || pwrite(fileno(store.entries), line.data(), line.size(), (number - firstKept) * 20) !=
                                    static_cast<ssize_t>(line.size())) {
                error = std::string("cannot read back the pages kept: ") + std::strerror(errno);
                return false;
            }
            written.nodes[number] = hashOf(text);
            tail += text;
        }
    }
    const int64_t catalogAt = treeAt + static_cast<int64_t>(tail.size());
    tail += catalogText(store);
    const int64_t informationAt = treeAt + static_cast<int64_t>(tail.size());
    tail += std::to_string(information) + " 0 obj\n<< /Creator (prnview)\n>>\nendobj\n";
    const int64_t tableAt = treeAt + static_cast<int64_t>(tail.size());
    const int64_t size = firstKept + store.objectCount;
    tail += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n" + entry(catalogAt) + entry(informationAt);
    const std::string trailer = "trailer\n<< /Size " + std::to_string(size) + "\n   /Root " + std::to_string(catalog) +
                                " 0 R\n   /Info " + std::to_string(information) + " 0 R\n>>\nstartxref\n" +
                                std::to_string(tableAt) + "\n%%EOF\n";
    if (!writeAll(into, header, error) || !copySpool(store.objects, 0, store.objectBytes, into, error) ||
        !writeAll(into, tail, error) || !copySpool(store.entries, 0, store.objectCount * 20, into, error) ||
        !writeAll(into, trailer, error)) {
        return false;
    }
    written.bytes =
        treeAt + static_cast<int64_t>(tail.size()) + store.objectCount * 20 + static_cast<int64_t>(trailer.size());
    written.table = tableAt;
    written.size = size;
    written.root = root(store);
    written.upTo = mark(store);
    store.written = std::move(written);
    return true;
}

bool update(Store& store, int into, std::string& error) {
    std::fflush(store.objects);
    std::fflush(store.kids);
    const Written& before = store.written;
    const Mark& from = before.upTo;
    // The new objects, from where they lie in the spool to where they go in the document.
    std::vector<std::pair<int64_t, int64_t>> offsets;
    const int64_t fresh = store.objectCount - from.objectCount;
    std::string lines(static_cast<size_t>(fresh * 20), '\0');
    if (fresh > 0 && pread(fileno(store.entries), lines.data(), lines.size(), from.objectCount * 20) !=
                         static_cast<ssize_t>(lines.size())) {
        error = std::string("cannot read back the pages kept: ") + std::strerror(errno);
        return false;
    }
    const int64_t shift = before.bytes - static_cast<int64_t>(header.size()) - from.objectBytes;
    for (int64_t i = 0; i < fresh; ++i) {
        offsets.emplace_back(firstKept + from.objectCount + i,
                             number(std::string_view(lines).substr(i * 20, 10)) + shift);
    }
    // The nodes that are new or say something else now: those along the last page written and
    // on, and the first of each level, which gains or loses its parent as the tree grows or
    // shrinks.
    std::unordered_map<int64_t, uint64_t> rewritten;
    const int64_t nodesAt = before.bytes + store.objectBytes - from.objectBytes;
    std::string tail;
    const int64_t since = std::max<int64_t>(0, std::min(from.pageCount, store.pageCount) - 1);
    for (size_t level = 0; level < store.tree.size(); ++level) {
        const std::vector<int64_t>& nodes = store.tree[level];
        const auto last = static_cast<size_t>(since / span(level));
        for (size_t i = 0; i < nodes.size(); i = i == 0 && last > 1 ? last : i + 1) {
            const std::string text = nodeText(store, level, i);
            if (text.empty()) {
                error = std::string("cannot read back the pages kept: ") + std::strerror(errno);
                return false;
            }
            const uint64_t hash = hashOf(text);
            const auto was = before.nodes.find(nodes[i]);
            if (was != before.nodes.end() && was->second == hash) continue;
            offsets.emplace_back(nodes[i], nodesAt + static_cast<int64_t>(tail.size()));
            rewritten[nodes[i]] = hash;
            tail += text;
        }
    }
    if (root(store) != before.root) {
        offsets.emplace_back(catalog, nodesAt + static_cast<int64_t>(tail.size()));
        tail += catalogText(store);
    }
    // A number given to a node after its place in the spool was read keeps the node's place.
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = offsets.size(); i-- > 1;) {
        if (offsets[i].first == offsets[i - 1].first) offsets.erase(offsets.begin() + static_cast<long>(i) - 1);
    }
    const int64_t tableAt = nodesAt + static_cast<int64_t>(tail.size());
    const int64_t size = std::max(before.size, firstKept + store.objectCount);
    tail += tableOf(offsets) + "trailer<</Size " + std::to_string(size) + "/Root " + std::to_string(catalog) +
            " 0 R/Info " + std::to_string(information) + " 0 R/Prev " + std::to_string(before.table) +
            ">>\nstartxref\n" + std::to_string(tableAt) + "\n%%EOF\n";
    if (!copySpool(store.objects, from.objectBytes, store.objectBytes, into, error) || !writeAll(into, tail, error)) {
        return false;
    }
    Written& after = store.written;
    after.bytes = nodesAt + static_cast<int64_t>(tail.size());
    after.table = tableAt;
    after.size = size;
    after.root = root(store);
    after.upTo = mark(store);
    for (const auto& [node, hash] : rewritten) after.nodes[node] = hash;
    return true;
}

int64_t wholeSize(const Store& store) {
    int64_t nodes = 0;
    for (const std::vector<int64_t>& level : store.tree) nodes += static_cast<int64_t>(level.size());
    return static_cast<int64_t>(header.size()) + store.objectBytes + nodes * 60 + (store.pageCount + nodes) * 9 + 150 +
           (firstKept + store.objectCount) * 20 + 80;
}

}  // namespace PdfJoin
