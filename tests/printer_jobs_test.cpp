// Where the printer takes whole jobs: a print statement ends with one hand-over of its
// bytes, and every key wait first ends the job of the bytes since the last one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer_channel.h"
#include "program_run.h"

namespace {

using Host::DeviceStatus;
using ProgramRun::allYesWalkBytes;

TEST(PrinterJobs, OneJobPerKeyWaitInTheWalkTheTestPrintAndTheTypewriter) {
    const std::string walk = "\rY\r\rY\r" + std::string(15, '\r');
    EXPECT_EQ(ProgramRun::korvanex(walk + "T\r4\rN\rTY\r0\rONE\r\rTWO\r\rMENU\rQ\r"), 0);
    const std::string walkBytes = allYesWalkBytes();
    // The walk refuses entry 2, so the bytes at index 1 and 2 of the all-yes walk are in no job.
    // Index 0 and the five bytes from index 3 on are separate jobs because a key wait lies between
    // them.
    const std::vector<std::string> expected = {
        walkBytes.substr(0, 1),  // entry 1, before entry 2 asks
        walkBytes.substr(3, 5),  // entry 3
        ExpectedPrintout::testPrintBytes(2),
        " ONE\r\n",  // the typewriter's blank after the tab
        " TWO\r\n",
    };
    EXPECT_EQ(SimHost::printerJobs, expected);
    std::string all;
    for (const std::string& job : SimHost::printerJobs) all += job;
    // Joined in order, the jobs must give the raw byte stream again, so a byte left in no job,
    // sent twice or moved to another job fails here.
    EXPECT_EQ(all, SimHost::printerBytes) << "every byte in exactly one job";
}

TEST(PrinterJobs, EachStatementHandsOverItsBytesAtItsEnd) {
    SimHost::reset();
    SimHost::runToEnd([] {
        startServices("KORVANEX");
        PrinterChannel::print({PrintItem::ofText("")}, false);  // no byte: no hand-over
        PrinterChannel::print({PrintItem::ofText(charText(27)), PrintItem::ofText(charText(64))}, false);
        PrinterChannel::print({PrintItem::ofText(std::string(85, 'x'))}, true);
        endProgram();
    });
    // The entries are running totals of bytes, one per statement that sent any. The empty text
    // adds no entry, the two control bytes give 2, and the third statement brings the total to 93.
    EXPECT_EQ(SimHost::statementEnds, (std::vector<std::size_t>{2, 2 + 2 + 80 + 2 + 5 + 2}))
        << "the 85 bytes need a line end first, then one after 80";
    // No key wait comes between the statements, so their two hand-overs still belong to one job.
    EXPECT_EQ(SimHost::printerJobs.size(), 1u) << "the close ends the last job";
}

TEST(PrinterJobs, AFailedJobIsTheReportOfItsCondition) {
    struct Case {
        DeviceStatus status;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {DeviceStatus::OutOfPaper, 27, "Out of paper"},        {DeviceStatus::NotReady, 24, "Device timeout"},
        {DeviceStatus::OtherError, 57, "Device I/O error"},    {DeviceStatus::WriteProtect, 70, "Permission denied"},
        {DeviceStatus::Unavailable, 68, "Device unavailable"},
    };
    for (const Case& c : cases) {
        ProgramRun::freshMachine("\rY\r");
        SimHost::failingJobStatus = c.status;
        EXPECT_EQ(SimHost::runToEnd(ProgramRun::korvanexProgram), c.number);
        const std::string report = std::string("\r\n") + c.text + " in module KORVANEX at address ";
        EXPECT_NE(SimHost::consoleOutput.find(report), std::string::npos) << SimHost::consoleOutput;
        // This is a single byte of value 24, unrelated to error number 24 in the table. It went
        // out before the job failed, and the report adds nothing to it.
        EXPECT_EQ(SimHost::printerBytes, std::string(1, 24));
    }
}

}  // namespace
