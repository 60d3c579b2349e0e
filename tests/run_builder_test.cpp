// SPDX-License-Identifier: GPL-2.0-or-later
// The run as every front end builds it: a paced run waits for the wall clock at every step of
// device time, whatever the program does on the lines (long polls and pauses change nothing);
// the sound comes from the device the program talks to.
#include "run/run_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/simulated_run.h"

namespace {

using ::operator<<;  // table cases print as their names

// Keeps the device times the run was paced at, and what the bus said then.
class RecordingClock final : public WallClock {
 public:
  explicit RecordingClock(const VirtualBus& bus) : bus_(bus) {}
  void stepComing(uint64_t deviceNs) override { coming.push_back(deviceNs); }
  void waitFor(uint64_t deviceNs) override {
    waited.push_back(deviceNs);
    EXPECT_EQ(deviceNs, bus_.nowNs());
  }
  std::vector<uint64_t> coming, waited;

 private:
  const VirtualBus& bus_;
};

struct PacingCase {
  const char* name;
  QuavexSettings settings;
  HostTiming::Model hostTiming;
};

QuavexSettings neverReady() {
  QuavexSettings settings;
  settings.neverBlockReady = true;
  return settings;
}
QuavexSettings stuckBusy() {
  QuavexSettings settings;
  settings.busyStuckFrom = 40;
  return settings;
}

class PacingTest : public ::testing::TestWithParam<PacingCase> {};

// No stretch of device time goes by without a step: not the never-ready device's long polls, not
// the pauses, not a host that is held up between two accesses.
TEST_P(PacingTest, TheClockIsAskedAtEveryStepOfDeviceTime) {
  const PacingCase& c = GetParam();
  BusSetup setup;
  setup.hostTiming = c.hostTiming;
  SimulatedRun run(setup);
  run.addDevice(c.settings);
  RecordingClock clock(run.bus);
  run.builder.paceTo(clock);
  run.run();
  const uint64_t endNs = run.programEndNs;
  ASSERT_GT(endNs, 100 * RunBuilder::PACING_STEP_NS) << "a run of some length";
  ASSERT_EQ(clock.coming, clock.waited);
  ASSERT_FALSE(clock.waited.empty());
  // The longest an access takes on these hosts (an interrupt, the CPU taken away) is far below
  // a step; the key wait is time passing without an access, and the step after it comes at its
  // first access.
  constexpr uint64_t LONGEST_ACCESS_NS = 3000000;
  uint64_t previous = 0;
  for (uint64_t at : clock.waited) {
    EXPECT_GE(at - previous, RunBuilder::PACING_STEP_NS);
    if (at - previous > RunBuilder::PACING_STEP_NS + LONGEST_ACCESS_NS) {
      EXPECT_GE(at - previous, KEY_DELAY_NS) << "a gap in the pacing at " << at << " ns";
    }
    previous = at;
  }
  EXPECT_LE(endNs - clock.waited.back(), RunBuilder::PACING_STEP_NS + LONGEST_ACCESS_NS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacingTest,
    ::testing::Values(PacingCase{"WholeRun", QuavexSettings{}, HostTiming::Model::Exact},
                      PacingCase{"NeverReady", neverReady(), HostTiming::Model::Exact},
                      PacingCase{"StuckBusy", stuckBusy(), HostTiming::Model::Exact},
                      PacingCase{"DosPc", QuavexSettings{}, HostTiming::Model::DosPc},
                      PacingCase{"LinuxPpdev", QuavexSettings{}, HostTiming::Model::LinuxPpdev}),
    CaseName());

QuavexSettings at(uint16_t baseAddress) {
  QuavexSettings settings;
  settings.baseAddress = baseAddress;
  return settings;
}

struct SoundDeviceCase {
  const char* name;
  std::vector<uint16_t> devices;  // in the order they are put on the bus
  uint16_t expected;              // 0: the one never touched
};

class SoundDeviceTest : public ::testing::TestWithParam<SoundDeviceCase> {};

// The sound is the device's the program finds first in its probe order, not the first put on
// the bus; with none on the bus, a device that no access reaches, which plays silence.
TEST_P(SoundDeviceTest, IsTheFirstInProbeOrder) {
  const SoundDeviceCase& c = GetParam();
  RunBuilder run;
  for (uint16_t base : c.devices) run.addDevice(at(base));
  QuavexDevice& sounding = run.soundDevice(STANDARD_PROBES);
  if (c.expected != 0) {
    EXPECT_EQ(sounding.baseAddress(), c.expected);
    return;
  }
  for (uint16_t port = 0x278; port <= 0x37A; ++port) run.bus().inByte(port);
  EXPECT_EQ(run.bus().accessCount(), uint64_t{0x37A - 0x278 + 1});
  EXPECT_TRUE(sounding.commands().empty());
  EXPECT_EQ(sounding.quietAtNs(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundDeviceTest,
    ::testing::Values(SoundDeviceCase{"One", {0x278}, 0x278},
                      SoundDeviceCase{"ProbeOrderNotBusOrder", {0x3BC, 0x278, 0x378}, 0x378},
                      SoundDeviceCase{"CardAddressAlone", {0xD010}, 0xD010},
                      SoundDeviceCase{"NoDevice", {}, 0}),
    CaseName());

}  // namespace
