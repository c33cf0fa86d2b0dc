// The typewriter program: one visit of the typewriter mode, then the normal end.
#include "command_line.h"
#include "printer_list.h"
#include "program_end.h"
#include "typewriter_mode.h"

namespace TypewriterProgram {

[[noreturn]] void start() {
    TypewriterMode::run(TypewriterVariant::StandAlone);
    endProgram();
}

}  // namespace TypewriterProgram

namespace {

constexpr ProgramUsage usage{"baldrixo",
                             "Use a dot-matrix printer as a typewriter: set a tab column, type a line, and\n"
                             "RETURN prints it at that column; QUIT ends.\n"};

}  // namespace

int main(int argc, char** argv) {
    if (readCommandLine(argc, argv, usage) == CommandLineRequest::ListPrinters) endWithListing(PrinterList::listing());
    startServices("BALDRIXO");
    TypewriterProgram::start();
}
