// SPDX-License-Identifier: GPL-2.0-or-later
// The host timing models: what each access takes, the interrupts between them, the same times
// for the same seed; and the whole program on each model, as the device sees it.
#include "host_timing/host_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/simulated_run.h"

namespace {

using ::operator<<;  // table cases print as their names

// The access times of one second of back-to-back accesses.
std::vector<uint64_t> oneSecondOfAccesses(HostTiming::Model model, uint64_t seed) {
  HostTiming timing(model, VirtualBus::ISA_ACCESS_TIME_NS, seed);
  std::vector<uint64_t> took;
  for (uint64_t now = 0; now < 1000000000;) {
    took.push_back(timing.accessNs(now));
    now += took.back();
  }
  return took;
}

TEST(HostTiming, TheSameSeedGivesTheSameTimesAndAnotherSeedOthers) {
  for (HostTiming::Model model : {HostTiming::Model::DosPc, HostTiming::Model::LinuxPpdev,
                                  HostTiming::Model::FastCard, HostTiming::Model::SlowPc}) {
    EXPECT_EQ(oneSecondOfAccesses(model, 7), oneSecondOfAccesses(model, 7));
    EXPECT_NE(oneSecondOfAccesses(model, 7), oneSecondOfAccesses(model, 8));
  }
}

// The plain accesses' bounds, and interrupts as long as the model's factor says, as many as a
// DOS PC's timer (18.2 Hz) and a few keyboard-like ones give in a second.
struct DosLikeCase {
  const char* name;
  HostTiming::Model model;
  uint64_t seed;
  uint64_t shortest, longest;  // a plain access
  uint64_t interruptFactor;
  uint64_t fewestInterrupts, mostInterrupts;
};

class DosLikeTiming : public ::testing::TestWithParam<DosLikeCase> {};

TEST_P(DosLikeTiming, AccessesStayInTheirBoundsAndInterruptsAreTheModelsOwn) {
  const DosLikeCase& c = GetParam();
  const std::vector<uint64_t> took = oneSecondOfAccesses(c.model, c.seed);
  uint64_t interrupts = 0, shortest = UINT64_MAX, longestPlain = 0;
  for (uint64_t ns : took) {
    if (ns > c.longest) {
      ++interrupts;
      EXPECT_GE(ns, c.shortest + HostTiming::INTERRUPT_MIN_NS * c.interruptFactor);
      EXPECT_LE(ns, c.longest + 2 * HostTiming::INTERRUPT_MAX_NS * c.interruptFactor);
    } else {
      longestPlain = std::max(longestPlain, ns);
    }
    shortest = std::min(shortest, ns);
  }
  EXPECT_EQ(shortest, c.shortest);
  EXPECT_EQ(longestPlain, c.longest);
  EXPECT_GE(interrupts, c.fewestInterrupts);
  EXPECT_LE(interrupts, c.mostInterrupts);
}

INSTANTIATE_TEST_SUITE_P(Models, DosLikeTiming,
                         ::testing::Values(DosLikeCase{"DosPc", HostTiming::Model::DosPc, 1, 900,
                                                       1100, 1, 19, 18 + 12},
                                           DosLikeCase{"FastCard", HostTiming::Model::FastCard, 3,
                                                       300, 500, 1, 18, UINT64_MAX},
                                           DosLikeCase{"SlowPc", HostTiming::Model::SlowPc, 3, 2400,
                                                       3600, 3, 18, UINT64_MAX}),
                         CaseName());

TEST(HostTiming, PpdevAccessesTakeMicrosecondsWithPreemptionsOfUpToTwoMilliseconds) {
  const std::vector<uint64_t> took = oneSecondOfAccesses(HostTiming::Model::LinuxPpdev, 1);
  uint64_t preemptions = 0, total = 0;
  for (uint64_t ns : took) {
    EXPECT_GE(ns, HostTiming::PPDEV_BASE_NS);
    if (ns >= HostTiming::PREEMPT_MIN_NS) ++preemptions;
    EXPECT_LE(ns, HostTiming::PREEMPT_MAX_NS + 100000);
    if (ns < 100000) total += ns;
  }
  const double meanUs = static_cast<double>(total) / static_cast<double>(took.size()) / 1000;
  EXPECT_GT(meanUs, 3.0);
  EXPECT_LT(meanUs, 4.5);
  EXPECT_GE(preemptions, 8u);
  EXPECT_LE(preemptions, 40u);
}

TEST(HostTiming, AnInterruptDueDuringTheKeyWaitHoldsUpOnlyOneAccess) {
  HostTiming timing(HostTiming::Model::DosPc, 1000, 1);
  const uint64_t afterTheWait = 3600ull * 1000000000;  // an hour later
  EXPECT_LE(timing.accessNs(afterTheWait), 1100 + 2 * HostTiming::INTERRUPT_MAX_NS);
  EXPECT_LE(timing.accessNs(afterTheWait + 1100), 1100u);
}

struct TimedRunCase {
  const char* name;
  HostTiming::Model model;
  uint64_t seed;
};

class TimedRun : public ::testing::TestWithParam<TimedRunCase> {};

// The program keeps the device fed and drives it by its protocol on a real host's timing: the
// device takes every block whole and loses no sample.
TEST_P(TimedRun, TheWholeProgramRunsWithoutAViolation) {
  const TimedRunCase& c = GetParam();
  BusSetup setup;
  setup.hostTiming = c.model;
  setup.seed = c.seed;
  SimulatedRun run(setup);
  QuavexDevice& device = run.addDevice(QuavexSettings{});
  const DeviceLog& deviceLog = run.logOf(device);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(device.violationCount(), 0u);
  EXPECT_EQ(device.underruns(), 0u);
  EXPECT_EQ(device.overruns(), 0u);
  EXPECT_EQ(deviceLog.samplesRecorded().size(), 18729u);
  EXPECT_EQ(deviceLog.playbackBlocks().size(), 30u + 74u);
}

INSTANTIATE_TEST_SUITE_P(
    Models, TimedRun,
    ::testing::Values(TimedRunCase{"DosPcSeed1", HostTiming::Model::DosPc, 1},
                      TimedRunCase{"DosPcSeed2", HostTiming::Model::DosPc, 2},
                      TimedRunCase{"PpdevSeed1", HostTiming::Model::LinuxPpdev, 1},
                      TimedRunCase{"PpdevSeed2", HostTiming::Model::LinuxPpdev, 2},
                      TimedRunCase{"SlowPcSeed1", HostTiming::Model::SlowPc, 1}),
    CaseName());

// A PCIe card is faster than the FM chip: the value of every FM register write comes before
// the chip is done with the index, and the device loses it. Nothing else goes wrong.
TEST(TimedRunOnAFastCard, EveryFmValueComesTooEarlyAndNothingElse) {
  BusSetup setup;
  setup.hostTiming = HostTiming::Model::FastCard;
  SimulatedRun run(setup);
  QuavexDevice& device = run.addDevice(QuavexSettings{});
  const DeviceLog& deviceLog = run.logOf(device);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(deviceLog.fmWrites().size(), 0u);
  EXPECT_EQ(device.violationCount(), 108u);
  for (const Violation& v : device.violations()) EXPECT_EQ(v.kind, ViolationKind::StrobeWhileBusy);
  EXPECT_EQ(deviceLog.samplesRecorded().size(), 18729u);
  EXPECT_EQ(deviceLog.playbackBlocks().size(), 30u + 74u);
}

}  // namespace
