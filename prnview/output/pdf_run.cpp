#include "pdf_run.h"

#include <algorithm>
#include <cstring>

namespace PdfRun {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool isDelimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }
bool isRegular(char c) { return !isSpace(c) && !isDelimiter(c); }
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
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

}  // namespace

int64_t number(std::string_view digits) {
    int64_t n = 0;
    for (const char c : digits) n = n * 10 + (c - '0');
    return n;
}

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
bool readPages(std::string_view pdf, const Index& objects, int64_t root, int64_t& tree, std::vector<int64_t>& pages,
               std::string& error) {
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

}  // namespace PdfRun
