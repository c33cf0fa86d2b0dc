// The printer set-up program.
#include "command_line.h"
#include "printer_list.h"
#include "program_end.h"
#include "setup_program.h"

namespace {

constexpr ProgramUsage usage{"korvanex",
                             "Set up a dot-matrix printer by hand: a title screen, a walk through eighteen\n"
                             "printer commands, then re-do, test print, typewriter mode or quit.\n"};

}  // namespace

int main(int argc, char** argv) {
    // A listing request is met before startServices, so the survey runs without the console being
    // taken over.
    if (readCommandLine(argc, argv, usage) == CommandLineRequest::ListPrinters) endWithListing(PrinterList::listing());
    // Must precede the set-up program: until this call installs the end of run, a raised error
    // only traps.
    startServices("KORVANEX");
    SetupProgram::start();
}
