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

#include "temp_files.h"

namespace PdfJoin {

namespace {

// Objects 1 to 3 are the document's own: its page tree, catalog and information; the kept
// objects follow.
constexpr int64_t pageTree = 1;
constexpr int64_t catalog = 2;
constexpr int64_t information = 3;
constexpr int64_t firstKept = 4;

constexpr std::string_view header = "%PDF-1.4\n%\xb5\xed\xae\xfb\n";

// Objects remembered by content, to be shared; past this many the memory starts afresh.
constexpr size_t sharedLimit = 4096;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool isRegular(char c) { return !isSpace(c) && !isDelimiter(c); }
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t number(std::string_view digits) {
    int64_t n = 0;
    for (const char c : digits) n = n * 10 + (c - '0');
    return n;
}

// A cursor over the bytes of a run, reading PDF tokens.
struct Cursor {
    std::string_view text;
    size_t at = 0;

    void skipSpace() {
        while (at < text.size() && isSpace(text[at])) ++at;
    }
    // The next run of regular characters, after white space.
    std::string_view word() {
        skipSpace();
        const size_t start = at;
        while (at < text.size() && isRegular(text[at])) ++at;
        return text.substr(start, at - start);
    }
    // "N G R" at the cursor: N, or -1 (the cursor is then where it was).
    int64_t reference() {
        const size_t start = at;
        const std::string_view object = word();
        const std::string_view generation = word();
        if (isDigits(object) && isDigits(generation) && word() == "R") return number(object);
        at = start;
        return -1;
    }
};

// The reference that follows the key in a dictionary's text, or -1.
int64_t referenceAfter(std::string_view text, std::string_view key) {
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const size_t end = at + key.size();
        if (end < text.size() && isRegular(text[end])) continue;  // a longer name
        Cursor c{text, end};
        return c.reference();
    }
    return -1;
}

struct Object {
    int64_t number;
    size_t start;  // of "N G obj"
    size_t end;    // where the next object or the table begins
};

// The table of a run: its objects in file order, and the trailer's root. False when the run
// has no table of the classic form.
bool readTable(std::string_view pdf, std::vector<Object>& objects, int64_t& root, std::string& error) {
    const size_t mark = pdf.rfind("startxref");
    if (mark == std::string_view::npos) {
        error = "no cross-reference table";
        return false;
    }
    Cursor c{pdf, mark + 9};
    const std::string_view where = c.word();
    if (!isDigits(where) || static_cast<size_t>(number(where)) >= pdf.size()) {
        error = "no cross-reference table";
        return false;
    }
    const size_t table = static_cast<size_t>(number(where));
    c.at = table;
    if (c.word() != "xref") {
        error = "a cross-reference stream, which cannot be joined";
        return false;
    }
    for (;;) {
        const std::string_view first = c.word();
        if (first == "trailer") break;
        const std::string_view count = c.word();
        if (!isDigits(first) || !isDigits(count)) {
            error = "a broken cross-reference table";
            return false;
        }
        for (int64_t i = 0; i < number(count); ++i) {
            const std::string_view offset = c.word();
            const std::string_view generation = c.word();
            const std::string_view kind = c.word();
            if (!isDigits(offset) || !isDigits(generation) || (kind != "n" && kind != "f")) {
                error = "a broken cross-reference table";
                return false;
            }
            if (kind == "n") objects.push_back({number(first) + i, static_cast<size_t>(number(offset)), 0});
        }
    }
    root = referenceAfter(pdf.substr(c.at), "/Root");
    std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.start < b.start; });
    for (size_t i = 0; i < objects.size(); ++i) {
        objects[i].end = i + 1 < objects.size() ? objects[i + 1].start : table;
        if (objects[i].start >= objects[i].end) {
            error = "a broken cross-reference table";
            return false;
        }
    }
    return root > 0;
}

// The objects of a run by number.
using Index = std::unordered_map<int64_t, const Object*>;

Index indexOf(const std::vector<Object>& objects) {
    Index index;
    for (const Object& o : objects) index[o.number] = &o;
    return index;
}

const Object* find(const Index& index, int64_t number) {
    const auto found = index.find(number);
    return found == index.end() ? nullptr : found->second;
}

std::string_view textOf(std::string_view pdf, const Object& o) { return pdf.substr(o.start, o.end - o.start); }

// The pages of the run in order: the kids of the catalog's page tree, each of type /Page.
bool readPages(std::string_view pdf, const Index& objects, int64_t root, int64_t& tree,
               std::vector<int64_t>& pages, std::string& error) {
    const Object* catalogObject = find(objects, root);
    tree = catalogObject ? referenceAfter(textOf(pdf, *catalogObject), "/Pages") : -1;
    const Object* treeObject = tree > 0 ? find(objects, tree) : nullptr;
    const std::string_view treeText = treeObject ? textOf(pdf, *treeObject) : std::string_view();
    const size_t kids = treeText.find("/Kids");
    const size_t open = kids == std::string_view::npos ? kids : treeText.find('[', kids);
    if (open == std::string_view::npos) {
        error = "no page tree";
        return false;
    }
    Cursor c{treeText, open + 1};
    for (int64_t page = c.reference(); page > 0; page = c.reference()) {
        const Object* pageObject = find(objects, page);
        const std::string_view text = pageObject ? textOf(pdf, *pageObject) : std::string_view();
        const size_t type = text.find("/Type");
        Cursor t{text, type == std::string_view::npos ? text.size() : type + 5};
        t.skipSpace();
        if (t.at >= text.size() || text[t.at] != '/' || (++t.at, t.word()) != "Page") {
            error = "a page tree of more than one level";
            return false;
        }
        pages.push_back(page);
    }
    c.skipSpace();
    if (c.at >= treeText.size() || treeText[c.at] != ']') {
        error = "a page tree it cannot read";
        return false;
    }
    return true;
}

// The object's text after "N G obj", with every reference renumbered by `numberOf` (-1: not
// kept, which fails). The bytes of a stream are copied as they are.
bool renumbered(std::string_view text, const std::function<int64_t(int64_t)>& numberOf, std::string& out) {
    Cursor c{text, 0};
    const std::string_view object = c.word();
    const std::string_view generation = c.word();
    if (!isDigits(object) || !isDigits(generation) || c.word() != "obj") return false;
    out.clear();
    size_t i = c.at;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch == '%') {  // a comment, to the end of its line
            const size_t end = text.find_first_of("\r\n", i);
            const size_t stop = end == std::string_view::npos ? text.size() : end;
            out.append(text.substr(i, stop - i));
            i = stop;
        } else if (ch == '(') {  // a string: nested brackets and escapes
            size_t j = i + 1;
            for (int depth = 1; j < text.size() && depth > 0; ++j) {
                if (text[j] == '\\') ++j;
                else if (text[j] == '(') ++depth;
                else if (text[j] == ')') --depth;
            }
            j = std::min(j, text.size());
            out.append(text.substr(i, j - i));
            i = j;
        } else if (ch == '<' && i + 1 < text.size() && text[i + 1] == '<') {  // a dictionary
            out += "<<";
            i += 2;
        } else if (ch == '<') {  // a hexadecimal string
            const size_t end = text.find('>', i);
            const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
            out.append(text.substr(i, stop - i));
            i = stop;
        } else if (ch == '/') {  // a name may hold digits
            size_t j = i + 1;
            while (j < text.size() && isRegular(text[j])) ++j;
            out.append(text.substr(i, j - i));
            i = j;
        } else if (isRegular(ch)) {
            size_t j = i;
            while (j < text.size() && isRegular(text[j])) ++j;
            const std::string_view word = text.substr(i, j - i);
            if (word == "stream") {
                out.append(text.substr(i));
                return true;
            }
            Cursor r{text, i};
            const int64_t referred = isDigits(word) ? r.reference() : -1;
            if (referred >= 0) {
                const int64_t number = numberOf(referred);
                if (number < 0) return false;
                out += std::to_string(number) + " 0 R";
                i = r.at;
            } else {
                out.append(word);
                i = j;
            }
        } else {
            out += ch;
            ++i;
        }
    }
    return true;
}

// Whether the object is a page, which appears once in the page tree and so is never shared.
bool isPage(std::string_view text) {
    const size_t type = text.find("/Type");
    if (type == std::string_view::npos) return false;
    Cursor t{text, type + 5};
    t.skipSpace();
    return t.at < text.size() && text[t.at] == '/' && (++t.at, t.word()) == "Page";
}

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

// Copies the first `size` bytes of a spool; in the kernel where it can.
bool copySpool(FILE* spool, int64_t size, int into, std::string& error) {
    const int from = fileno(spool);
    off_t at = 0;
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
        const ssize_t got = pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(size - at)), at);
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

}  // namespace

bool open(Store& store, std::string& error) {
    store = Store{};
    store.objects = TempFiles::spool(error);
    store.entries = store.objects ? TempFiles::spool(error) : nullptr;
    store.kids = store.entries ? TempFiles::spool(error) : nullptr;
    if (store.kids) return true;
    close(store);
    return false;
}

void close(Store& store) {
    for (FILE* spool : {store.objects, store.entries, store.kids}) {
        if (spool) std::fclose(spool);
    }
    store = Store{};
}

Mark mark(const Store& store) { return {store.objectBytes, store.objectCount, store.kidBytes, store.pageCount}; }

void rollback(Store& store, const Mark& mark) {
    for (auto at = store.byContent.begin(); at != store.byContent.end();) {
        at = at->second.offset >= mark.objectBytes ? store.byContent.erase(at) : std::next(at);
    }
    truncateTo(store.objects, mark.objectBytes);
    truncateTo(store.entries, mark.objectCount * 20);
    truncateTo(store.kids, mark.kidBytes);
    store.objectBytes = mark.objectBytes;
    store.objectCount = mark.objectCount;
    store.kidBytes = mark.kidBytes;
    store.pageCount = mark.pageCount;
}

bool append(Store& store, const uint8_t* bytes, size_t size, std::string& error) {
    const std::string_view pdf(reinterpret_cast<const char*>(bytes), size);
    std::vector<Object> objects;
    int64_t root = 0;
    int64_t tree = 0;
    std::vector<int64_t> pages;
    if (!readTable(pdf, objects, root, error)) {
        error = "cannot join the pages: the PDF has " + error;
        return false;
    }
    const Index index = indexOf(objects);
    if (!readPages(pdf, index, root, tree, pages, error)) {
        error = "cannot join the pages: the PDF has " + error;
        return false;
    }
    // The run's page tree becomes the document's; its catalog and information are left out.
    const int64_t info = referenceAfter(pdf.substr(pdf.rfind("trailer")), "/Info");
    const Mark before = mark(store);
    std::fflush(store.objects);

    // Objects are numbered once what they refer to is numbered, so that one the store already
    // holds, byte for byte (a font subset of the same glyphs, say), is referred to instead of
    // kept again. An object met again on a cycle is numbered then, and not shared.
    enum class State : uint8_t { Numbering, Numbered };
    std::unordered_map<int64_t, State> states;
    std::unordered_map<int64_t, int64_t> numbers{{tree, pageTree}};
    int64_t next = firstKept + store.objectCount;
    bool fine = true;
    std::string body;
    std::function<int64_t(int64_t)> numberOf = [&](int64_t old) -> int64_t {
        const auto numbered = numbers.find(old);
        if (numbered != numbers.end() && (old == tree || states[old] == State::Numbered)) return numbered->second;
        const Object* o = find(index, old);
        if (o == nullptr || old == root || old == info) return -1;
        if (numbered != numbers.end()) return numbered->second;  // on a cycle
        if (states.count(old) != 0) return numbers[old] = next++;
        states[old] = State::Numbering;
        std::string text;
        if (!renumbered(textOf(pdf, *o), numberOf, text)) return -1;
        const bool shared = numbers.find(old) == numbers.end() && !isPage(text);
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
    for (const Object& o : objects) {
        if (o.number == tree || o.number == root || o.number == info) continue;
        if (numberOf(o.number) < 0) {
            error = "cannot join the pages: object " + std::to_string(o.number) + " refers to one that is not kept";
            rollback(store, before);
            return false;
        }
    }
    store.objectCount = next - firstKept;
    for (const int64_t page : pages) {
        const std::string kid = std::to_string(numbers[page]) + " 0 R ";
        fine = fine && put(store.kids, kid);
        store.kidBytes += static_cast<int64_t>(kid.size());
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
    std::fflush(store.entries);
    std::fflush(store.kids);
    int64_t at = static_cast<int64_t>(header.size()) + store.objectBytes;
    const std::string treeHead = std::to_string(pageTree) + " 0 obj\n<< /Type /Pages\n   /Kids [ ";
    const std::string treeTail = "]\n   /Count " + std::to_string(store.pageCount) + "\n>>\nendobj\n";
    const std::string catalogText =
        std::to_string(catalog) + " 0 obj\n<< /Type /Catalog\n   /Pages " + std::to_string(pageTree) + " 0 R\n>>\nendobj\n";
    const std::string informationText = std::to_string(information) + " 0 obj\n<< /Creator (prnview)\n>>\nendobj\n";
    const int64_t treeAt = at;
    const int64_t catalogAt = treeAt + static_cast<int64_t>(treeHead.size()) + store.kidBytes +
                              static_cast<int64_t>(treeTail.size());
    const int64_t informationAt = catalogAt + static_cast<int64_t>(catalogText.size());
    const int64_t tableAt = informationAt + static_cast<int64_t>(informationText.size());
    const int64_t size = firstKept + store.objectCount;
    const std::string tableHead = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n" + entry(treeAt) +
                                  entry(catalogAt) + entry(informationAt);
    const std::string trailer = "trailer\n<< /Size " + std::to_string(size) + "\n   /Root " + std::to_string(catalog) +
                                " 0 R\n   /Info " + std::to_string(information) + " 0 R\n>>\nstartxref\n" +
                                std::to_string(tableAt) + "\n%%EOF\n";
    return writeAll(into, header, error) && copySpool(store.objects, store.objectBytes, into, error) &&
           writeAll(into, treeHead, error) && copySpool(store.kids, store.kidBytes, into, error) &&
           writeAll(into, treeTail + catalogText + informationText + tableHead, error) &&
           copySpool(store.entries, store.objectCount * 20, into, error) && writeAll(into, trailer, error);
}

}  // namespace PdfJoin
