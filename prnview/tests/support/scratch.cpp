/*
 * Gives the tests temporary directories, shell commands with captured output, whole-file reading
 * and writing, and a look at finished PDFs through the poppler tools. Most of it rests on run,
 * which keeps a command's two output streams in a Directory of its own and returns them as strings
 * with the exit status. rasterise and pdfPageCount build their command lines with quoted and read
 * back what the tools produce.
 */
#include "scratch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Scratch {

namespace fs = std::filesystem;

Directory::Directory() {
    std::string pattern = (fs::temp_directory_path() / "prnview-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so path is taken from the buffer only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

Directory::~Directory() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<std::string> Directory::names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) found.push_back(entry.path().filename().string());
    // Directory iteration has no set order; rasterise relies on this sort for its page order.
    std::sort(found.begin(), found.end());
    return found;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        // A single quote closes the string, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

Result run(const std::string& command) {
    const Directory scratch;
    const std::string out = scratch.file("out");
    const std::string err = scratch.file("err");
    // The parentheses make the redirections cover a whole list such as "unset LPT1; ...", not just
    // its last command.
    const int raw = std::system(("(" + command + ") <" + "/dev/null >" + quoted(out) + " 2>" + quoted(err)).c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

bool toolAvailable(const char* name) { return run(std::string("command -v ") + name).status == 0; }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool readPgm(const std::string& path, GreyImage& image) {
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    if (!file || magic != "P5" || maximum != 255) return false;
    // Skips the single whitespace byte after the maximum; otherwise every pixel would be shifted
    // by one.
    file.get();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    file.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
    return static_cast<bool>(file);
}

std::vector<GreyImage> rasterise(const std::string& pdf, int dpi, const Directory& into) {
    std::vector<GreyImage> pages;
    const std::string prefix = into.file("page");
    if (run("pdftoppm -gray -r " + std::to_string(dpi) + " " + quoted(pdf) + " " + quoted(prefix)).status != 0) {
        return pages;
    }
    for (const std::string& name : into.names()) {
        if (name.rfind("page-", 0) != 0) continue;
        GreyImage image;
        // One unreadable page discards them all, so a caller never gets a partial set.
        if (!readPgm(into.file(name), image)) return {};
        pages.push_back(std::move(image));
    }
    return pages;
}

int pdfPageCount(const std::string& pdf) {
    const Result r = run("pdfinfo " + quoted(pdf));
    const auto at = r.out.find("Pages:");
    if (r.status != 0 || at == std::string::npos) return -1;
    // Skips the six characters of "Pages:"; atoi passes over the blanks that follow.
    return std::atoi(r.out.c_str() + at + 6);
}

}  // namespace Scratch
