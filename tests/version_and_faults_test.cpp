// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "app/demo_program.h"
#include "tests/support/case_printing.h"
#include "tests/support/simulated_run.h"

namespace {

using ::operator<<;  // table cases print as their names

// Checks how the demo program behaves with a working simulated device, a faulty one and none. The
// version tests call detection and the report by themselves, while the fault tests run the whole
// program and judge it by its exit code, its two kinds of text output and the device's count of
// violations. Time is the virtual bus's, so a fault that makes the program wait costs device time
// and not a fixed real delay.
const char* const LOST = "\r\nQuavex lost: the device stopped answering.\r\n";

struct VersionCase {
  const char* name;
  uint8_t version[2];
  // The two version bytes as the screen must show them, two uppercase digits each, with no
  // separator.
  const char* digits;
};

class VersionReportTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionReportTest, DigitsGoToTheScreenAndTheLineToStandardOutput) {
  SimulatedRun run;
  QuavexSettings settings;
  settings.version[0] = GetParam().version[0];
  settings.version[1] = GetParam().version[1];
  QuavexDevice& device = run.addDevice(settings);
  const DeviceLog& deviceLog = run.logOf(device);
  DeviceLink link(run.bus, run.console);
  // The report follows detection on the same link. What detection printed is cleared next, so the
  // comparison sees the report's own line.
  detectDevice(link, run.console, STANDARD_PROBES);
  run.console.stdoutText.clear();
  reportVersion(link, run.console);
  EXPECT_EQ(run.console.stdoutText, "Quavex, version \r\n");
  EXPECT_EQ(run.console.screenText, GetParam().digits);
  // An assertion that stops the test, because the next line reads element 0.
  ASSERT_EQ(deviceLog.commands().size(), 1u);
  EXPECT_EQ(deviceLog.commands()[0].value, 0x11);
  EXPECT_EQ(device.violationCount(), 0u);
}

// Zeros must be kept in both places: 00h, FFh prints 00FF and 0Ah, 0Bh prints 0A0B.
INSTANTIATE_TEST_SUITE_P(Cases, VersionReportTest,
                         ::testing::Values(VersionCase{"Mixed", {0x01, 0x2A}, "012A"},
                                           VersionCase{
                                               "LeadingZerosUpperCase", {0x00, 0xFF}, "00FF"},
                                           VersionCase{"Letters", {0x0A, 0x0B}, "0A0B"}),
                         CaseName());

// Each fault a device can be given, and how the run ends on it.
struct FaultCase {
  const char* name;
  // Changes the default settings before the device is built from them. A plain function pointer is
  // enough, as the lambdas in the table capture nothing.
  void (*configure)(QuavexSettings&);
  int exitCode;
  bool lost;        // ends with the lost-device message
  bool completes;   // reaches "All done"
  bool violations;  // the device saw the program drive it wrongly
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsAsTheProgramsBoundsSay) {
  const FaultCase& c = GetParam();
  SimulatedRun run;
  QuavexSettings settings;
  c.configure(settings);
  QuavexDevice& device = run.addDevice(settings);
  // A program that returns without exitProgram gives -1 here, which no case expects.
  EXPECT_EQ(run.run(), c.exitCode);
  const std::string& output = run.console.stdoutText;
  // The message must be the very end of the output. The size is tested first because the
  // subtraction would wrap round on a shorter text.
  EXPECT_EQ(output.size() >= strlen(LOST) && output.substr(output.size() - strlen(LOST)) == LOST,
            c.lost)
      << output;
  EXPECT_EQ(output.find("All done") != std::string::npos, c.completes) << output;
  EXPECT_EQ(device.violationCount() != 0, c.violations);
  // Bounded: well under a minute of device time.
  EXPECT_LT(run.bus.nowNs(), 60ull * 1000000000ull);
}

// The three busy faults begin at 1, 40 and 1 + 108 + 3 + 2 + 1 = 115, so the device stalls at ever
// later stages; each must end as lost with code 1. A wrong identification ends with code 0 and
// neither message.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"WrongIdentification", [](QuavexSettings& s) { s.identification = 0xA5; }, 0,
                  false, false, false},
        FaultCase{"BusyStuckFromTheFirstCommand", [](QuavexSettings& s) { s.busyStuckFrom = 1; }, 1,
                  true, false, false},
        FaultCase{"BusyStuckInTheFmDemo", [](QuavexSettings& s) { s.busyStuckFrom = 40; }, 1, true,
                  false, false},
        FaultCase{"BusyStuckAtTheRecordingsStop",
                  [](QuavexSettings& s) { s.busyStuckFrom = 1 + 108 + 3 + 2 + 1; }, 1, true, false,
                  false},
        FaultCase{"NeverBlockReady", [](QuavexSettings& s) { s.neverBlockReady = true; }, 1, true,
                  false, false},
        // The program reads the missing reply all the same, which the device counts.
        FaultCase{"NoVersionReply", [](QuavexSettings& s) { s.answersVersion = false; }, 0, false,
                  true, true},
        FaultCase{"UnpluggedDuringTheFmDemo",
                  [](QuavexSettings& s) { s.unplugAfterAccesses = 500000; }, 1, true, false, false},
        FaultCase{"SlowButWithinBounds", [](QuavexSettings& s) { s.busyFactor = 100; }, 0, false,
                  true, false}),
    CaseName());

TEST(FaultTest, NoDeviceAtAllIsNotDetected) {
  SimulatedRun run;
  // Finding no device is a normal end of the program, hence code 0.
  EXPECT_EQ(run.run(), 0);
  EXPECT_NE(run.console.stdoutText.find("Quavex not detected!\r\n"), std::string::npos);
}

TEST(FaultTest, MissingReplyStillPrintsFourDigitsAndGoesOn) {
  SimulatedRun run;
  QuavexSettings settings;
  settings.answersVersion = false;
  run.addDevice(settings);
  EXPECT_EQ(run.run(), 0);
  // Which digits appear is left open; the test asks for two bytes' worth.
  EXPECT_EQ(run.console.screenText.size(), 4u);
  EXPECT_NE(run.console.stdoutText.find("Quavex, version \r\n\r\nFM demo..."), std::string::npos);
}

}  // namespace
