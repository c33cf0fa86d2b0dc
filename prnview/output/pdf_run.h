// Reading one run of pages as cairo writes it for PDF 1.4: its cross-reference table, its
// objects each on their own, its pages in order, and an object's text with its references
// renumbered, whatever strings, comments and names that look like references hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace PdfRun {

struct Object {
    int64_t number;
    size_t start;  // of "N G obj"
    size_t end;    // where the next object or the table begins
};

// The objects of a run by number.
using Index = std::unordered_map<int64_t, const Object*>;

// The number the digits write.
int64_t number(std::string_view digits);

// The reference that follows the key in a dictionary's text, or -1.
int64_t referenceAfter(std::string_view text, std::string_view key);

// The table of a run: its objects in file order, and the trailer's root. False when the run
// has no table of the classic form.
bool readTable(std::string_view pdf, std::vector<Object>& objects, int64_t& root, std::string& error);

Index indexOf(const std::vector<Object>& objects);
const Object* find(const Index& index, int64_t number);
std::string_view textOf(std::string_view pdf, const Object& o);

// The pages of the run in order: the kids of the catalog's page tree, each of type /Page.
bool readPages(std::string_view pdf, const Index& objects, int64_t root, int64_t& tree, std::vector<int64_t>& pages,
               std::string& error);

// The object's text after "N G obj", with every reference renumbered by `numberOf` (-1: not
// kept, which fails). The bytes of a stream are copied as they are.
bool renumbered(std::string_view text, const std::function<int64_t(int64_t)>& numberOf, std::string& out);

// Whether the object is a page, which appears once in the page tree and so is never shared.
bool isPage(std::string_view text);

}  // namespace PdfRun
