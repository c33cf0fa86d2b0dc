// The printer set-up program.
#include "command_line.h"
#include "program_end.h"
#include "setup_program.h"

namespace {

constexpr ProgramUsage usage{
    "korvanex",
    "Set up a dot-matrix printer by hand: a title screen, a walk through eighteen\n"
    "printer commands, then re-do, test print, typewriter mode or quit.\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Environment:\n"
    "  LPT1  the printer: a line printer device, a FIFO with a reader, or an existing\n"
    "        regular file the bytes are appended to (default /dev/lp0)\n"
    "  NO87  a text that is not all blanks is written out at start\n"
    "\n"
    "See the manual page korvanex(1): man korvanex\n",
};

}  // namespace

int main(int argc, char** argv) {
    readCommandLine(argc, argv, usage);
    startServices("KORVANEX");
    SetupProgram::start();
}
