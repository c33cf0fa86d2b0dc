// The typewriter program: one visit of the typewriter mode, then the normal end.
#include "command_line.h"
#include "program_end.h"
#include "typewriter_mode.h"

namespace TypewriterProgram {

[[noreturn]] void start() {
    TypewriterMode::run(TypewriterVariant::StandAlone);
    endProgram();
}

}  // namespace TypewriterProgram

namespace {

constexpr ProgramUsage usage{
    "baldrixo",
    "Use a dot-matrix printer as a typewriter: set a tab column, type a line, and\n"
    "RETURN prints it at that column; QUIT ends.\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Environment:\n"
    "  LPT1  the printer: a line printer device, a FIFO with a reader, or an existing\n"
    "        regular file the bytes are appended to (default /dev/lp0)\n"
    "  NO87  a text that is not all blanks is written out at start\n"
    "\n"
    "See the manual page baldrixo(1): man baldrixo\n",
};

}  // namespace

int main(int argc, char** argv) {
    readCommandLine(argc, argv, usage);
    startServices("BALDRIXO");
    TypewriterProgram::start();
}
