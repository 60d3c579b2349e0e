// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "device/device_log.h"
#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "tests/support/case_printing.h"
#include "tests/support/test_console.h"
#include "tests/support/traffic.h"

namespace {

using ::operator<<;  // table cases print as their names

// Six accesses per command. The device judges the byte when CONTROL goes back from 0x0D to 0x05,
// the fifth of them, which is why the UnknownCommand and StartAlone rows expect access 5.
std::string command(uint8_t byte) {
  // Enough idle time after each command for the device's busy period to pass.
  return out(CONTROL, 0x05, 2) + out(DATA, byte) + in(STATUS, 0, 1) + out(CONTROL, 0x0D) +
         out(CONTROL, 0x05, 2) + in(DATA, 0, 50);
}

// Each sample is three accesses: the byte on DATA, bit 1 of CONTROL raised (0x07), then lowered
// (0x05) so that the next 0x07 is a change again. At 1 us an access plus 2 us idle, 256 samples
// take about 1.3 ms, some ten ticks at 8000 Hz, so a playing device drains little while a block is
// sent.
std::string samples(int count) {
  std::string traffic;
  for (int i = 0; i < count; ++i)
    traffic += out(DATA, 0x80) + out(CONTROL, 0x07) + out(CONTROL, 0x05, 2);
  return traffic;
}

// The status read between two blocks. With it 256 more samples are accepted; without it the 257th
// in a row counts as beyond the block.
const std::string READY_TEST = out(CONTROL, 0x05, 2) + in(STATUS, 0);

struct StrictnessCase {
  const char* name;
  std::string traffic;
  // Has to turn up somewhere among the violations, not necessarily first.
  ViolationKind kind;
  uint64_t offendingAccess;  // the access number the first violation names; 0: not checked
};

class StrictnessTest : public ::testing::TestWithParam<StrictnessCase> {};

// Replays one row against a fresh device, so access numbers count from 1 at the start of the row's
// traffic.
TEST_P(StrictnessTest, ReportsTheViolationWithItsAccessNumber) {
  const StrictnessCase& c = GetParam();
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  VirtualBus bus;
  ParallelPort port(device, PortKind::Standard, 0x378);
  bus.attach(port);
  replay(bus, c.traffic);
  bool found = false;
  for (const Violation& v : device.violations()) found = found || v.kind == c.kind;
  EXPECT_TRUE(found) << violationName(c.kind);
  // Has to stop the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(device.violations().empty());
  if (c.offendingAccess != 0) {
    EXPECT_EQ(device.violations().front().accessNumber, c.offendingAccess);
  }
}

// Rows differ from accepted traffic by one step where they can. 0x42 and 0x52 have to be followed
// by 0x5A: 0x5A alone, or 0x42 followed by another command, is a violation. FifoFull passes the
// ready test twice, so its last 100 samples fail for want of room and not for block length.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StrictnessTest,
    ::testing::Values(
        StrictnessCase{"ControlValueNotALineState", out(CONTROL, 0x05) + out(CONTROL, 0x02),
                       ViolationKind::UnknownControlValue, 2},
        StrictnessCase{"ControlHighBits", out(CONTROL, 0x25), ViolationKind::ControlHighBitsSet, 1},
        StrictnessCase{
            "CommandStrobeWhileBusy",
            out(DATA, 0x11) + out(CONTROL, 0x0D) + out(CONTROL, 0x05) + out(CONTROL, 0x0D),
            ViolationKind::StrobeWhileBusy, 4},
        StrictnessCase{"FmValueRightAfterIndex",
                       out(CONTROL, 0x01) + out(DATA, 0x20) + out(CONTROL, 0x09) +
                           out(CONTROL, 0x01) + out(CONTROL, 0x03),
                       ViolationKind::StrobeWhileBusy, 5},
        StrictnessCase{"UnknownCommand", command(0x77), ViolationKind::UnknownCommand, 5},
        StrictnessCase{"StartAlone", command(0x5A), ViolationKind::StartWithoutRunCommand, 5},
        StrictnessCase{"PlayWithoutStart", command(0x42) + command(0x11),
                       ViolationKind::RunCommandWithoutStart, 0},
        StrictnessCase{"CommandDuringRun", command(0x42) + command(0x5A) + command(0x11),
                       ViolationKind::CommandDuringRun, 0},
        StrictnessCase{"SampleOutsideRun", out(DATA, 0x80) + out(CONTROL, 0x07),
                       ViolationKind::SampleOutsideRun, 2},
        StrictnessCase{"BlockLongerThan256", command(0x42) + command(0x5A) + samples(257),
                       ViolationKind::SampleBeyondBlock, 0},
        StrictnessCase{"FifoFull",
                       command(0x42) + command(0x5A) + samples(256) + READY_TEST + samples(256) +
                           READY_TEST + samples(100),
                       ViolationKind::SampleFifoOverrun, 0},
        StrictnessCase{"RecordReadBeforeCapture",
                       command(0x52) + command(0x5A) + out(CONTROL, 0x04) + in(STATUS, 0),
                       ViolationKind::RecordReadWithNothingCaptured, 0},
        StrictnessCase{"ReplyReadWithNoneReady", out(CONTROL, 0x06) + in(STATUS, 0),
                       ViolationKind::ReplyReadWithNoneReady, 2},
        StrictnessCase{"ResetWithoutFF", out(DATA, 0x00) + out(CONTROL, 0x0F),
                       ViolationKind::ResetWithoutDataFF, 2},
        StrictnessCase{"WriteToStatus", out(STATUS, 0x00), ViolationKind::WriteToStatusRegister, 1},
        // A host held up for a millisecond (eight sample ticks) with one byte sent.
        StrictnessCase{"PlaybackFifoRunsDry",
                       command(0x42) + command(0x5A) + samples(1) + in(STATUS, 0, 1000),
                       ViolationKind::PlaybackUnderrun, 0},
        // 1024 samples fill the FIFO in 128 ms; nothing is read for 130.
        StrictnessCase{"RecordFifoOverflows", command(0x52) + command(0x5A) + in(STATUS, 0, 130000),
                       ViolationKind::RecordOverrun, 0}),
    CaseName());

// The accepted counterpart of the BlockLongerThan256 and FifoFull rows: two full blocks with one
// ready test between them. The closing 0x10 is taken during the run, where the table's 0x11 is
// refused.
TEST(Strictness, SecondBlockAfterItsReadyReportIsFine) {
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  DeviceLog deviceLog(device);
  VirtualBus bus;
  ParallelPort port(device, PortKind::Standard, 0x378);
  bus.attach(port);
  replay(bus,
         command(0x42) + command(0x5A) + samples(256) + READY_TEST + samples(256) + command(0x10));
  EXPECT_EQ(device.violationCount(), 0u);
  EXPECT_EQ(deviceLog.playbackBlocks(), (std::vector<uint32_t>{256, 256}));
}

TEST(Strictness, FastPortAccessesOutrunTheFmChip) {
  // At a quarter of an ISA cycle, the value strobe comes before the chip is done with the
  // index: the program relies on its accesses being slow enough.
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  DeviceLog deviceLog(device);
  // 250 ns an access instead of the default 1000. From the index strobe (0x09) to the value strobe
  // (0x03) that leaves about 2.75 us, idle time included, against about 5 us at the default.
  VirtualBus bus(250);
  ParallelPort port(device, PortKind::Standard, 0x378);
  bus.attach(port);
  replay(bus, out(CONTROL, 0x01, 2) + in(STATUS, 0) + out(DATA, 0x20) + out(CONTROL, 0x09) +
                  out(CONTROL, 0x01, 2) + out(DATA, 0x2F) + out(CONTROL, 0x03));
  // Exactly one, so the index write itself was accepted; it also guards the indexing below.
  ASSERT_EQ(device.violationCount(), 1u);
  EXPECT_EQ(device.violations()[0].kind, ViolationKind::StrobeWhileBusy);
  EXPECT_TRUE(deviceLog.fmWrites().empty()) << "the write is lost";
}

// The device sits at 0x278 to 0x27A, so 0x379 and 0x37A miss it altogether and 0x27B is the first
// address past its end.
TEST(Strictness, EmptyAddressesReadFFhAndTakeNothing) {
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  VirtualBus bus;
  ParallelPort port(device, PortKind::Standard, 0x278);
  bus.attach(port);
  EXPECT_EQ(bus.inByte(0x379), 0xFF);
  bus.outByte(0x37A, 0x0F);
  EXPECT_EQ(bus.inByte(0x27B), 0xFF) << "the device spans three addresses only";
  EXPECT_EQ(device.violationCount(), 0u);
  // Accesses that no port answers still count and still take time: 3 x 1000 ns.
  EXPECT_EQ(bus.accessCount(), 3u);
  EXPECT_EQ(bus.nowNs(), 3000u) << "each access takes one ISA cycle";
}

}  // namespace
