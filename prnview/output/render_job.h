// One rendering from byte stream to document: the interpreter's sheets go to the writer as
// soon as they are finished, so memory stays small however long the stream is. A sheet with
// more different glyphs than it keeps is drawn ahead, so memory stays small however much is
// printed on one sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "document.h"
#include "interpreter.h"
#include "sheet_glyphs.h"

namespace RenderJob {

struct Job {
    Interpreter::Printer printer;
    SheetGlyphs::Sheet sheet;
    Document::Writer* writer = nullptr;
    FILE* warningsTo = nullptr;             // nullptr: keep quiet
    std::set<std::string>* told = nullptr;  // warnings given before, not to repeat
    int sheetsDrawn = 0;
};

void begin(Job& job, Document::Writer& writer, int32_t sheetHeight, FILE* warningsTo,
           std::set<std::string>* told = nullptr);

// False when a page could not be written; the writer's error says why. Once the paper has
// run out the rest is not taken: job.printer.offset tells how far it got.
bool feed(Job& job, const uint8_t* bytes, size_t count);

// Ends the stream and draws the last sheet. A stream that prints nothing still gives one
// blank page, so that the document is never empty.
bool end(Job& job);

}  // namespace RenderJob
