// Running a whole program over the simulated host with a typed script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "expected_printout.h"
#include "program_end.h"
#include "run_error.h"
#include "setup_program.h"
#include "sim_host.h"
#include "typewriter_mode.h"

namespace ProgramRun {

using ExpectedPrintout::allYesWalkBytes;
using ExpectedPrintout::walkAnswers;

inline void korvanexProgram() {
    startServices("KORVANEX");
    SetupProgram::start();
}

inline void baldrixoProgram() {
    startServices("BALDRIXO");
    TypewriterMode::run(TypewriterVariant::StandAlone);
    endProgram();
}

// Starts the services on a fresh simulated machine with the keys queued.
inline void freshMachine(std::string_view typed, int startColumns = 80) {
    SimHost::reset(startColumns);
    SimHost::type(typed);
}

// Runs the set-up program on a fresh machine with the typed script; returns the exit status.
inline int korvanex(std::string_view typed, int startColumns = 80) {
    freshMachine(typed, startColumns);
    return SimHost::runToEnd(korvanexProgram);
}

inline int baldrixo(std::string_view typed, int startColumns = 80) {
    freshMachine(typed, startColumns);
    return SimHost::runToEnd(baldrixoProgram);
}

// Runs a program with the typed script and no key wait at its end; returns the top rows of
// the screen (without trailing blanks) as they stood at the last wait for a key.
inline std::vector<std::string> rowsAtLastKeyWait(std::string_view typed, int rowCount, void (*program)(),
                                                  int* exitStatus = nullptr) {
    std::vector<std::string> rows;
    freshMachine(typed);
    SimHost::inputIsConsole = false;
    const int status = SimHost::runToEnd([&] {
        SimHost::onKeyWait = [&] {
            rows.clear();
            for (int r = 1; r <= rowCount; ++r) rows.push_back(SimHost::trimmedRow(r));
        };
        program();
    });
    if (exitStatus) *exitStatus = status;
    return rows;
}

}  // namespace ProgramRun
