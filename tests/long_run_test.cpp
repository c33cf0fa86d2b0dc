// A thousand round trips from the action prompt use no more stack or heap than the first few.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>

#include "program_run.h"

namespace {

struct Footprint {
    std::uintptr_t stackTop = 0;  // the frame of the key wait at the action prompt
    std::size_t heapInUse = 0;
};

// Runs the set-up program and repeats the round trip from the action prompt; measures each
// time the program waits at the action prompt with nothing typed.
std::vector<Footprint> roundTrips(const std::string& roundTrip, int count) {
    std::vector<Footprint> footprints;
    footprints.reserve(static_cast<std::size_t>(count) + 1);
    int left = count;
    SimHost::reset(80);
    SimHost::inputIsConsole = false;
    SimHost::type("\r" + ProgramRun::walkAnswers(""));
    SimHost::runToEnd([&] {
        startServices("KORVANEX");
        SimHost::onKeyWait = [&] {
            if (!SimHost::keys.empty()) return;
            SimHost::printerBytes.clear();  // the test's own records, not the program's
            SimHost::printerJobs.clear();
            SimHost::statementEnds.clear();
            SimHost::shapesAtKeyWait.clear();
            volatile int here = 0;
            footprints.push_back({reinterpret_cast<std::uintptr_t>(&here), mallinfo2().uordblks});
            SimHost::type(left-- > 0 ? roundTrip : "Q\r");
        };
        SetupProgram::start();
    });
    EXPECT_EQ(SimHost::exitStatus, 0);
    return footprints;
}

void expectFlat(const std::vector<Footprint>& footprints) {
    ASSERT_GT(footprints.size(), 1000u);
    const Footprint& early = footprints[10];
    for (std::size_t i = 10; i < footprints.size(); ++i) {
        ASSERT_EQ(footprints[i].stackTop, early.stackTop) << "stack moved at round trip " << i;
        ASSERT_LE(footprints[i].heapInUse, early.heapInUse) << "heap grew at round trip " << i;
    }
}

}  // namespace

TEST(LongRun, TypewriterVisitsKeepStackAndHeapFlat) { expectFlat(roundTrips("TY\r12\rA LINE\r\rMENU\r", 1000)); }

TEST(LongRun, ReDoWalksKeepStackAndHeapFlat) { expectFlat(roundTrips("R\r" + ProgramRun::walkAnswers("Y"), 1000)); }

TEST(LongRun, TestPrintsKeepStackAndHeapFlat) { expectFlat(roundTrips("T\r4\rY\rN\r", 1000)); }
