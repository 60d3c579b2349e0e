// SPDX-License-Identifier: GPL-2.0-or-later
// The run as every front end builds it: a paced run waits for the wall clock at every step of
// device time, whatever the program does on the lines (long polls and pauses change nothing);
// the sound comes from the device the program talks to; the device tells its subscribers what
// happens in it.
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

struct SoundDeviceCase {
  const char* name;
  std::vector<uint16_t> devices;  // in the order they are put on the bus
  uint16_t expected;              // 0: none
};

class SoundDeviceTest : public ::testing::TestWithParam<SoundDeviceCase> {};

// The sound is the device's the program finds first in its probe order, not the first put on
// the bus; with none on the bus, none.
TEST_P(SoundDeviceTest, IsTheFirstInProbeOrder) {
  const SoundDeviceCase& c = GetParam();
  RunBuilder run;
  for (uint16_t base : c.devices) run.addDevice(base);
  const QuavexDevice* sounding = run.soundDevice(STANDARD_PROBES);
  if (c.expected == 0) {
    EXPECT_EQ(sounding, nullptr);
    return;
  }
  ASSERT_NE(sounding, nullptr);
  EXPECT_EQ(run.basePortOf(*sounding), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundDeviceTest,
    ::testing::Values(SoundDeviceCase{"One", {0x278}, 0x278},
                      SoundDeviceCase{"ProbeOrderNotBusOrder", {0x3BC, 0x278, 0x378}, 0x378},
                      SoundDeviceCase{"CardAddressAlone", {0xD010}, 0xD010},
                      SoundDeviceCase{"NoDevice", {}, 0}),
    CaseName());

// A test's log of what the device tells.
class EventLog final : public DeviceEvents {
 public:
  void commandTaken(const TimedByte& command) override { commands.push_back(command.value); }
  void replySent(const TimedByte& reply) override { replies.push_back(reply.value); }
  void fmRegisterWritten(const FmRegisterWrite& write) override {
    fmWrites.push_back({write.index, write.value});
  }
  void sampleTaken(uint8_t sample) override { taken.push_back(sample); }
  void samplePlayed(const TimedByte& sample) override { played.push_back(sample.value); }
  void sampleRecorded(uint8_t sample) override { recorded.push_back(sample); }
  void blockClosed(bool playback, uint32_t bytes) override {
    (playback ? playbackBlocks : recordBlocks).push_back(bytes);
  }
  void violationFound(const Violation& violation) override {
    violations.push_back(violation.accessNumber);
  }
  std::vector<uint8_t> commands, replies, taken, played, recorded;
  std::vector<std::pair<uint8_t, uint8_t>> fmWrites;
  std::vector<uint32_t> playbackBlocks, recordBlocks;
  std::vector<uint64_t> violations;
};

struct EventsCase {
  const char* name;
  QuavexSettings settings;
};

class DeviceEventsTest : public ::testing::TestWithParam<EventsCase> {};

// Every subscriber is told everything the device takes in, once and in order, as the run's own
// log (subscribed first, and checked against the program's side in program_test) has it; a
// subscriber that has gone is told nothing more.
TEST_P(DeviceEventsTest, TellEverySubscriberTheSame) {
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(GetParam().settings);
  const DeviceLog& runLog = run.logOf(device);
  EventLog log, gone;
  device.subscribe(gone);
  device.subscribe(log);
  device.unsubscribe(gone);
  run.run();
  std::vector<uint8_t> commands, played;
  for (const TimedByte& command : runLog.commands()) commands.push_back(command.value);
  for (const TimedByte& sample : runLog.dacSamples()) played.push_back(sample.value);
  std::vector<std::pair<uint8_t, uint8_t>> fmWrites;
  for (const FmRegisterWrite& write : runLog.fmWrites())
    fmWrites.push_back({write.index, write.value});
  std::vector<uint64_t> violations;
  for (const Violation& violation : device.violations())
    violations.push_back(violation.accessNumber);
  EXPECT_FALSE(log.commands.empty());
  EXPECT_EQ(log.commands, commands);
  EXPECT_EQ(log.fmWrites, fmWrites);
  EXPECT_EQ(log.taken, runLog.samplesPlayed());
  EXPECT_EQ(log.played, played);
  EXPECT_EQ(log.recorded, runLog.samplesRecorded());
  EXPECT_EQ(log.playbackBlocks, runLog.playbackBlocks());
  EXPECT_EQ(log.recordBlocks, runLog.recordBlocks());
  EXPECT_EQ(log.violations, violations);
  EXPECT_EQ(log.violations.size(), device.violationCount());
  // The version, byte for byte, when the device answers it.
  if (GetParam().settings.answersVersion) {
    EXPECT_EQ(log.replies, (std::vector<uint8_t>{GetParam().settings.version[0],
                                                 GetParam().settings.version[1]}));
  } else {
    EXPECT_TRUE(log.replies.empty());
  }
  EXPECT_TRUE(gone.commands.empty() && gone.played.empty() && gone.violations.empty());
}

QuavexSettings silent() {
  QuavexSettings settings;
  settings.answersVersion = false;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceEventsTest,
                         ::testing::Values(EventsCase{"WholeRun", QuavexSettings{}},
                                           EventsCase{"StuckBusy", stuckBusy()},
                                           EventsCase{"NeverReady", neverReady()},
                                           EventsCase{"NoVersionReply", silent()}),
                         CaseName());

}  // namespace
