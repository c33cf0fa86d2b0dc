// Running a whole program over the simulated host with a typed script.
#pragma once

#include <string>
#include <string_view>

#include "run_error.h"
#include "setup_program.h"
#include "sim_host.h"
#include "typewriter_mode.h"

namespace ProgramRun {

// Starts the services on a fresh simulated machine with the keys queued.
inline void freshMachine(std::string_view typed, int startColumns = 80) {
    SimHost::reset(startColumns);
    SimHost::type(typed);
}

// Runs the set-up program on a fresh machine with the typed script; returns the exit status.
inline int korvanex(std::string_view typed, int startColumns = 80) {
    freshMachine(typed, startColumns);
    return SimHost::runToEnd([] {
        startServices("KORVANEX");
        SetupProgram::start();
    });
}

inline int baldrixo(std::string_view typed, int startColumns = 80) {
    freshMachine(typed, startColumns);
    return SimHost::runToEnd([] {
        startServices("BALDRIXO");
        TypewriterMode::run(TypewriterVariant::StandAlone);
        endProgram();
    });
}

// The keys of an all-"Y" walk, or of a walk answered with the given text everywhere.
inline std::string walkAnswers(std::string_view answer) {
    std::string keys;
    for (int i = 0; i < 18; ++i) keys.append(answer).append("\r");
    return keys;
}

// The bytes an all-"Y" walk hands to the printer channel, before any automatic line end.
inline std::string allYesWalkBytes(char reverseFeed = 36) {
    return std::string{24, 27, 64, 27, 67, 66, 27, 50, 27, 67, 88, 27, 48, 27, 67, 44, 27, 51, 36, 27, 78, 6,
                       27, 78, 4, 27, 15, 27, 77, 27, 52, 27, 87, 49, 27, 14, 27, 112, 49, 27, 69, 27, 108, 0,
                       27, 108, 5, 27, 108, 0, 27, 108, 10, 27, 45, 49, 27, 106, reverseFeed};
}

}  // namespace ProgramRun
