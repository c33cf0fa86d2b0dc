// Runs of pages joined into one PDF: each run as prnview draws it (cairo's PDF), the joined
// document read back by poppler, and a hand-written run whose strings, comments and names look
// like references.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "document.h"
#include "page_renderer.h"
#include "pdf_join.h"
#include "render_job.h"
#include "scratch.h"

namespace {

// Sizes are in units of 1/2160 inch: 8.5 inches make 18360 units and 11 inches make 23760.
constexpr int32_t letterWidth = 8 * 2160 + 1080;
constexpr int32_t letterHeight = 11 * 2160;

// The PDF prnview draws for the byte stream, as PdfJoin gets it.
std::string runOf(const std::string& stream) {
    // The spool belongs to this function, not to the writer: it has to stay open until its bytes
    // are read back, and a tmpfile is deleted when it is closed.
    FILE* spool = std::tmpfile();
    Document::Writer writer;
    RenderJob::Job job;
    EXPECT_TRUE(Document::openOnto(writer, spool, "run", letterWidth, letterHeight, PageRenderer::Look::Font));
    RenderJob::begin(job, writer, letterHeight, nullptr);
    EXPECT_TRUE(RenderJob::feed(job, reinterpret_cast<const uint8_t*>(stream.data()), stream.size()));
    // The job ends before the document is completed, and the && leaves the document uncompleted
    // when ending the job fails.
    EXPECT_TRUE(RenderJob::end(job) && Document::complete(writer)) << writer.error;
    // Writing has moved the file position, so the read below has to start again from the first
    // byte.
    std::rewind(spool);
    std::string bytes;
    char buffer[4096];
    for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, spool)) > 0;) bytes.append(buffer, got);
    std::fclose(spool);
    return bytes;
}

bool append(PdfJoin::Store& store, const std::string& run, std::string& error) {
    return PdfJoin::append(store, reinterpret_cast<const uint8_t*>(run.data()), run.size(), error);
}

// The path is fixed and O_TRUNC empties the file, so a second call in one test replaces the first
// document. A failed write is recorded but does not stop the test: the path is returned either
// way.
std::string written(PdfJoin::Store& store, const Scratch::Directory& dir) {
    const std::string path = dir.file("joined.pdf");
    const int into = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string error;
    EXPECT_TRUE(PdfJoin::write(store, into, error)) << error;
    close(into);
    return path;
}

// GoogleTest builds a new fixture object for each test, so no pages, objects or files carry over
// from one to the next.
class Joining : public testing::Test {
protected:
    void SetUp() override {
        if (!Scratch::toolAvailable("pdftotext") || !Scratch::toolAvailable("pdfinfo")) {
            GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are needed";
        }
        std::string error;
        ASSERT_TRUE(PdfJoin::open(store, error)) << error;
    }
    // GoogleTest calls this even when SetUp has skipped or failed, so PdfJoin::close must also
    // accept a store that was not opened. The fonts are released because runOf draws in this
    // process.
    void TearDown() override {
        PdfJoin::close(store);
        PageRenderer::releaseFonts();
    }
    PdfJoin::Store store;
    Scratch::Directory dir;
};

TEST_F(Joining, RunsBecomeOneDocumentWithEveryPageInOrderAndAMarkTakesPagesBack) {
    std::string error;
    ASSERT_TRUE(append(store, runOf("FIRST RUN\r\n"), error)) << error;
    ASSERT_TRUE(append(store,
                       runOf("SECOND RUN\fTHIRD PAGE\x1b"
                             "4ITALIC\r\n"),
                       error))
        << error;
    const PdfJoin::Mark mark = PdfJoin::mark(store);
    ASSERT_TRUE(append(store, runOf("TAKEN BACK\r\n"), error)) << error;
    PdfJoin::rollback(store, mark);
    ASSERT_TRUE(append(store, runOf("LAST RUN\r\n"), error)) << error;

    const std::string pdf = written(store, dir);
    const Scratch::Result info = Scratch::run("pdfinfo " + Scratch::quoted(pdf));
    EXPECT_EQ(Scratch::pdfPageCount(pdf), 4) << info.err;
    EXPECT_EQ(info.err, "") << "poppler finds nothing to repair";
    const Scratch::Result text = Scratch::run("pdftotext " + Scratch::quoted(pdf) + " -");
    EXPECT_EQ(text.err, "") << "every font of every run is there";
    const std::string pages = text.out;
    const size_t first = pages.find("FIRST RUN");
    const size_t second = pages.find("SECOND RUN");
    const size_t third = pages.find("THIRD PAGE");
    const size_t last = pages.find("LAST RUN");
    EXPECT_TRUE(first < second && second < third && third < last && last != std::string::npos) << pages;
    EXPECT_EQ(pages.find("TAKEN BACK"), std::string::npos) << pages;
}

// A run written by hand: object 4 holds a string, a comment and a name that look like
// references to object 9, which must stay as they are, and two references that must follow
// the objects they name.
std::string handWrittenRun() {
    // The look-alikes sit in object 2. In its string the backslash escapes the first closing
    // parenthesis, so the second 9 0 R is still inside. The length of the stream is itself a
    // reference, to object 4, whose 12 is the 11 characters of the stream line and its newline.
    const std::vector<std::string> objects = {
        "1 0 obj\n<< /Type /Pages /Kids [ 2 0 R ] /Count 1 >>\nendobj\n",
        "2 0 obj\n<< /Type /Page % 9 0 R in a comment\n   /Parent 1 0 R /MediaBox [ 0 0 612 792 ]\n"
        "   /Contents 3 0 R /Resources << >> /F9 (9 0 R \\) 9 0 R) >>\nendobj\n",
        "3 0 obj\n<< /Length 4 0 R >>\nstream\n9 0 R 1 0 R\nendstream\nendobj\n",
        "4 0 obj\n   12\nendobj\n",
        "5 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (const std::string& o : objects) {
        // Taken before the object is added, so that it points at the object's number: the header
        // line is 9 bytes long, which puts object 1 at offset 9.
        offsets.push_back(pdf.size());
        pdf += o;
    }
    const size_t table = pdf.size();
    // Six entries from number 0 on: the free entry every table starts with, then the five objects.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (const size_t at : offsets) {
        char entry[32];
        // A table entry is exactly 20 bytes, the space before the newline included, since readers
        // find entry N by multiplying. Object 1 becomes "0000000009 00000 n ".
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size 6 /Root 5 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

// The text of object N of a written document, from "N 0 obj" to its "endobj".
std::string objectText(const std::string& pdf, const std::string& number) {
    // The leading newline keeps "4" from matching inside "14 0 obj"; the + 1 then leaves it out of
    // the result. A number that is not there gives "".
    const size_t at = pdf.find("\n" + number + " 0 obj");
    return at == std::string::npos ? "" : pdf.substr(at + 1, pdf.find("endobj", at) - at - 1);
}

// The number N of the first "KEY N 0 R" in the text.
std::string referenceAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + " ");
    return at == std::string::npos
               ? ""
               : text.substr(at + key.size() + 1, text.find(' ', at + key.size() + 1) - at - key.size() - 1);
}

TEST_F(Joining, OnlyReferencesAreRenumberedNotWhatLooksLikeThem) {
    std::string error;
    ASSERT_TRUE(append(store, runOf("BEFORE\r\n"), error)) << error;
    ASSERT_TRUE(append(store, handWrittenRun(), error)) << error;
    const std::string pdf = Scratch::readFile(written(store, dir));
    const size_t page = pdf.find("/Type /Page % 9 0 R in a comment\n");
    ASSERT_NE(page, std::string::npos) << "the comment as it was";
    const std::string pageText = pdf.substr(page, pdf.find("endobj", page) - page);
    EXPECT_NE(pageText.find("/F9 (9 0 R \\) 9 0 R)"), std::string::npos)
        << "the name and the string as they were: " << pageText;
    // Its parent is the node of the document's page tree that lists it.
    const size_t head = pdf.rfind('\n', pdf.rfind('\n', page - 1) - 1) + 1;  // "N 0 obj" on the line before
    const std::string number = pdf.substr(head, pdf.find(' ', head) - head);
    const std::string parent = objectText(pdf, referenceAfter(pageText, "/Parent"));
    EXPECT_NE(parent.find("/Type/Pages"), std::string::npos) << pageText;
    const bool listed = parent.find("[" + number + " 0 R") != std::string::npos ||
                        parent.find(" " + number + " 0 R") != std::string::npos;
    EXPECT_TRUE(listed) << number << " in " << parent;
    // The contents follow their object to its new number, and so does its length.
    const std::string contents = referenceAfter(pageText, "/Contents");
    ASSERT_NE(contents, "3") << pageText;
    const std::string contentsText = objectText(pdf, contents);
    EXPECT_NE(contentsText.find(">>\nstream\n9 0 R 1 0 R\nendstream"), std::string::npos)
        << "a stream's bytes are not touched: " << contentsText;
    const std::string length = referenceAfter(contentsText, "/Length");
    EXPECT_NE(length, "4");
    EXPECT_EQ(objectText(pdf, length), length + " 0 obj\n   12\n");
    EXPECT_EQ(Scratch::pdfPageCount(dir.file("joined.pdf")), 2);
}

// Runs drawn apart embed the same font subset for the same glyphs: it is kept once. One that
// came with pages taken back is gone with them, and the pages that come after find theirs.
TEST_F(Joining, WhatRunsHaveInCommonIsKeptOnceAndPagesTakenBackTakeTheirsAlong) {
    std::string error;
    ASSERT_TRUE(append(store, runOf("SAME GLYPHS\r\n"), error)) << error;
    ASSERT_TRUE(append(store, runOf("SAME GLYPHS\r\n"), error)) << error;
    const PdfJoin::Mark mark = PdfJoin::mark(store);
    ASSERT_TRUE(append(store, runOf("other glyphs: 0123456789\r\n"), error)) << error;
    PdfJoin::rollback(store, mark);
    ASSERT_TRUE(append(store, runOf("other glyphs: 0123456789\r\n"), error)) << error;
    ASSERT_TRUE(append(store, runOf("other glyphs: 0123456789\r\n"), error)) << error;

    const std::string path = written(store, dir);
    const std::string pdf = Scratch::readFile(path);
    size_t fonts = 0;
    for (size_t at = pdf.find("/FontFile2"); at != std::string::npos; at = pdf.find("/FontFile2", at + 1)) ++fonts;
    EXPECT_EQ(fonts, 2u) << "one font subset for each set of glyphs";
    EXPECT_EQ(Scratch::pdfPageCount(path), 4);
    const Scratch::Result text = Scratch::run("pdftotext " + Scratch::quoted(path) + " -");
    EXPECT_EQ(text.err, "") << "every page finds its font";
    size_t other = 0;
    for (size_t at = text.out.find("other glyphs"); at != std::string::npos; at = text.out.find("other glyphs", at + 1))
        ++other;
    EXPECT_EQ(other, 2u) << text.out;
}

// A run of pages, each with its mark: "B1", "B2", ...
std::string pagesMarked(const std::string& mark, int count) {
    std::string stream;
    for (int page = 1; page <= count; ++page) stream += mark + std::to_string(page) + "\r\n\f";
    return stream;
}

// Appends to the document written at the path what the store holds since.
void update(PdfJoin::Store& store, const std::string& path) {
    const int into = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(lseek(into, 0, SEEK_END), store.written.bytes);
    std::string error;
    EXPECT_TRUE(PdfJoin::update(store, into, error)) << error;
    close(into);
}

// A document written once, then updated as pages come and go: it only grows, by what changed,
// and reads as the document of the pages held at each step, its tree of pages one level deep
// and three, and back.
TEST_F(Joining, AnUpdateAppendsWhatChangedAndReadsAsTheWholeDocument) {
    if (!Scratch::toolAvailable("qpdf")) GTEST_SKIP() << "qpdf is needed to check the document's structure";
    const std::string path = dir.file("joined.pdf");
    std::string error;
    ASSERT_TRUE(append(store, runOf("A1\r\n"), error)) << error;
    const int into = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(PdfJoin::write(store, into, error)) << error;
    close(into);
    PdfJoin::Mark taken;
    const struct {
        const char* what;
        std::function<void()> change;
        int pages;
        std::vector<std::string> marks;  // in page order
    } steps[] = {
        {"a run of twenty pages",
         [&] { ASSERT_TRUE(append(store, runOf(pagesMarked("B", 20)), error)) << error; },
         21,
         {"A1", "B1", "B16", "B17", "B20"}},
        {"three hundred pages more",
         [&] {
             taken = PdfJoin::mark(store);
             ASSERT_TRUE(append(store, runOf(pagesMarked("C", 300)), error)) << error;
         },
         321,
         {"B20", "C1", "C256", "C300"}},
        {"the three hundred taken back", [&] { PdfJoin::rollback(store, taken); }, 21, {"A1", "B20"}},
        {"one page after them",
         [&] { ASSERT_TRUE(append(store, runOf("D1\r\n"), error)) << error; },
         22,
         {"A1", "B20", "D1"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string before = Scratch::readFile(path);
        step.change();
        update(store, path);
        const std::string after = Scratch::readFile(path);
        EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the document before is left as it was";
        const Scratch::Result check = Scratch::run("qpdf --check " + Scratch::quoted(path));
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.err, "");
        const Scratch::Result info = Scratch::run("pdfinfo " + Scratch::quoted(path));
        EXPECT_EQ(info.err, "") << "poppler finds nothing to repair";
        EXPECT_EQ(Scratch::pdfPageCount(path), step.pages);
        const std::string text = Scratch::run("pdftotext " + Scratch::quoted(path) + " -").out;
        size_t at = 0;
        for (const std::string& mark : step.marks) {
            const size_t found = text.find(mark + "\n", at);
            EXPECT_NE(found, std::string::npos) << mark << " after the marks before it";
            at = found == std::string::npos ? at : found;
        }
        if (step.pages < 300) {
            EXPECT_EQ(text.find("C1\n"), std::string::npos) << "pages taken back are gone";
        }
    }
}

TEST_F(Joining, ARunItCannotReadIsRefusedAndAddsNothing) {
    std::string run = handWrittenRun();
    // The first case cuts the run before its table and lets startxref say 9, the offset of "1 0
    // obj": an object where a table would start is what a cross-reference stream looks like. The
    // second has no startxref at all.
    const struct {
        const char* what;
        std::string run;
        const char* says;
    } cases[] = {
        {"a table in a stream", run.substr(0, run.find("xref")) + "startxref\n9\n%%EOF\n", "cross-reference stream"},
        {"no table", "%PDF-1.4\n", "no cross-reference table"},
        {"a page tree of two levels",
         [&] {
             // Object 2 turns into a tree node below the root. The new text is one byte longer, so
             // the offsets recorded for what comes after it, the table included, now land on the
             // newline before it; the reader has to skip that to reach the tree.
             std::string nested = run;
             nested.replace(nested.find("/Type /Page %"), 13, "/Type /Pages %");
             return nested;
         }(),
         "more than one level"},
    };
    // The cases share one store, so the zero counts after each also show that the refusals before
    // it left nothing behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(append(store, c.run, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(store.pageCount, 0);
        EXPECT_EQ(store.objectBytes, 0);
    }
}

}  // namespace
