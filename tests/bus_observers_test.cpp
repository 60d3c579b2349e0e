// SPDX-License-Identifier: GPL-2.0-or-later
// What the bus shows its observers, whichever way it takes: the trace alone (whose repeats the
// bus counts for it, without showing them), the trace beside an observer of every access (every
// access shown), the dump of the lines alone (the lines alone watched: the devices' own short
// ways leave out what cannot change them) or beside one. Each must be what the accesses one by
// one make, over runs that mix the short ways with the long ones: ports with no device, a second
// device, a device unplugged mid-run, a host's timing, ports that read back and turn round.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "outputs/memory_file.h"
#include "tests/support/access_trace.h"
#include "tests/support/case_printing.h"
#include "tests/support/simulated_run.h"
#include "traces/trace_file.h"

namespace {

using ::operator<<;  // table cases print as their names

// Every access, one by one: folded into the trace's lines by the tests' own rule, and shown to
// a writer of the caller's one observe each.
class EveryAccess final : public BusObserver {
 public:
  explicit EveryAccess(BusObserver& shownTo) : shownTo_(shownTo) {}
  void observe(const PortAccess& access, uint64_t timeNs) override {
    ++count;
    shownTo_.observe(access, timeNs);
    if (run_.count > 0 && run_.access == access) {
      ++run_.count;
      return;
    }
    finish();
    run_ = {access, 1};
  }
  void finish() {
    if (run_.count > 0) folded += AccessTrace::formatRun(run_);
    run_.count = 0;
  }
  std::string folded;
  uint64_t count = 0;

 private:
  BusObserver& shownTo_;
  AccessRun run_ = {{false, 0, 0}, 0};
};

struct ObserverCase {
  const char* name;
  QuavexSettings settings;
  bool device;
  uint16_t secondDevice;  // 0: none
  HostTiming::Model hostTiming;
  uint16_t basePort = 0x378;  // the first device's
  PortKind portKind = PortKind::Standard;
};

QuavexSettings unpluggedAfter(uint64_t accesses) {
  QuavexSettings settings;
  settings.unplugAfterAccesses = accesses;
  return settings;
}
QuavexSettings stuckFrom(uint32_t event) {
  QuavexSettings settings;
  settings.busyStuckFrom = event;
  return settings;
}

const ObserverCase CASES[] = {
    {"WholeRun", {}, true, 0, HostTiming::Model::Exact},
    {"NoDevice", {}, false, 0, HostTiming::Model::Exact},
    {"At3BCh", {}, true, 0, HostTiming::Model::Exact, 0x3BC},
    {"SecondDeviceAt278h", {}, true, 0x278, HostTiming::Model::Exact},
    {"UnpluggedEarly", unpluggedAfter(5000), true, 0, HostTiming::Model::Exact},
    {"UnpluggedMidRun", unpluggedAfter(3000000), true, 0, HostTiming::Model::Exact},
    {"BusyStuck", stuckFrom(40), true, 0, HostTiming::Model::Exact},
    {"DosPcTiming", {}, true, 0, HostTiming::Model::DosPc},
    {"ReadbackPort", {}, true, 0, HostTiming::Model::Exact, 0x378, PortKind::Readback},
    {"PciePortUnplugged", unpluggedAfter(400000), true, 0x278, HostTiming::Model::Exact, 0x378,
     PortKind::Pcie},
    {"DumpOfTheDeviceNotUsed", {}, true, 0x378, HostTiming::Model::Exact, 0x278},
};

class BusObserversTest : public ::testing::TestWithParam<ObserverCase> {};

enum class Beside { Nothing, EveryAccess };

struct Outputs {
  std::string trace, vcd;
  // Beside an observer of every access: the accesses folded by the tests' rule, and a numbered
  // trace shown each of them.
  std::string folded, numbered;
  uint64_t accesses = 0;
};

BusSetup setupOf(const ObserverCase& c) {
  BusSetup setup;
  setup.hostTiming = c.hostTiming;
  setup.portKind = c.portKind;
  return setup;
}

void addDevices(SimulatedRun& run, const ObserverCase& c) {
  if (c.device) run.addDevice(c.basePort, c.settings);
  if (c.secondDevice != 0) run.addDevice(c.secondDevice);
}

// One run with the trace and the dump on the bus, alone or beside an observer of every access.
Outputs runWith(const ObserverCase& c, Beside beside) {
  SimulatedRun run(setupOf(c));
  addDevices(run, c);
  MemoryFile traceFile, numberedFile, vcdFile;
  Outputs outputs;
  {
    TraceFileWriter trace(traceFile.file());
    TraceFileWriter numbered(numberedFile.file(), true);
    VcdWriter vcd(vcdFile.file(), c.basePort);
    EveryAccess every(numbered);
    run.bus.addObserver(trace);
    run.bus.addObserver(vcd);
    if (beside == Beside::EveryAccess) run.bus.addObserver(every);
    run.run();
    every.finish();
    outputs.folded = std::move(every.folded);
    outputs.accesses = every.count;
  }
  outputs.trace = traceFile.bytes();
  outputs.numbered = numberedFile.bytes();
  outputs.vcd = vcdFile.bytes();
  return outputs;
}

// What a Writer made with `made` writes alone on the bus: the dump alone (only the lines are
// watched), or the numbered trace alone.
template <class Writer, class Made>
std::string aloneOnTheBus(const ObserverCase& c, Made made) {
  SimulatedRun run(setupOf(c));
  addDevices(run, c);
  MemoryFile file;
  {
    Writer writer(file.file(), made);
    run.bus.addObserver(writer);
    run.run();
  }
  return file.bytes();
}

// The trace alone is shown the repeats by their count; beside an observer of every access, each
// repeat: both must be the accesses' own folding, and the dump the same either way.
TEST_P(BusObserversTest, TheyGetWhatEveryAccessMakes) {
  const ObserverCase& c = GetParam();
  const Outputs alone = runWith(c, Beside::Nothing);
  const Outputs beside = runWith(c, Beside::EveryAccess);
  ASSERT_GT(beside.accesses, 0u);
  // Not EXPECT_EQ: a whole run's trace printed twice would drown the log.
  EXPECT_TRUE(beside.trace == beside.folded) << "beside an observer of every access";
  EXPECT_TRUE(alone.trace == beside.folded) << "alone";
  EXPECT_TRUE(alone.vcd == beside.vcd) << "the dump";
  EXPECT_TRUE(aloneOnTheBus<VcdWriter>(c, c.basePort) == beside.vcd) << "the dump alone";
  EXPECT_TRUE(aloneOnTheBus<TraceFileWriter>(c, true) == beside.numbered) << "numbered";
}

INSTANTIATE_TEST_SUITE_P(Runs, BusObserversTest, ::testing::ValuesIn(CASES), CaseName());

// Accesses made one by one on a bus with a device at 378h: the port's registers, repeated and
// not, between which the program reaches ports no device is at (the long way).
struct Access {
  bool isWrite;
  uint16_t port;
  uint8_t value;  // written; reads take what the bus gives
};
class Ignoring final : public BusObserver {
 public:
  void observe(const PortAccess&, uint64_t) override {}
};

// Makes the accesses, calling beforeEach with each one's index first.
template <class BeforeEach>
void makeAccesses(VirtualBus& bus, const std::vector<Access>& accesses, BeforeEach beforeEach) {
  for (size_t i = 0; i < accesses.size(); ++i) {
    beforeEach(i);
    const Access& access = accesses[i];
    if (access.isWrite) {
      bus.outByte(access.port, access.value);
    } else {
      bus.inByte(access.port);
    }
  }
}

// The trace of the accesses; finished (its file written) after the first `finishAfter` of them
// too, as an end of the run that the program outlives would.
std::string traceOf(const std::vector<Access>& accesses, Beside beside,
                    size_t finishAfter = SIZE_MAX) {
  Ignoring ignored;
  RunBuilder run;
  run.addDevice(QuavexSettings{});
  MemoryFile file;
  std::string folded;
  {
    TraceFileWriter trace(file.file());
    EveryAccess every(ignored);
    run.bus().addObserver(trace);
    if (beside == Beside::EveryAccess) run.bus().addObserver(every);
    makeAccesses(run.bus(), accesses, [&](size_t i) {
      if (i == finishAfter) trace.finish();
    });
  }
  return file.bytes();
}

// The dump of the accesses' lines at 378h: alone (the lines alone watched) or beside an
// observer of every access.
std::string vcdOf(const std::vector<Access>& accesses, Beside beside) {
  Ignoring ignored;
  RunBuilder run;
  run.addDevice(QuavexSettings{});
  MemoryFile file;
  {
    VcdWriter vcd(file.file(), 0x378);
    EveryAccess every(ignored);
    run.bus().addObserver(vcd);
    if (beside == Beside::EveryAccess) run.bus().addObserver(every);
    makeAccesses(run.bus(), accesses, [](size_t) {});
  }
  return file.bytes();
}

TEST(BusObserversTest, RepeatsAroundPortsWithNoDeviceAreCountedRight) {
  const Access dataRead = {false, 0x378, 0}, statusRead = {false, 0x379, 0};
  const Access idle = {true, 0x37A, 0x04}, emptyRead = {false, 0x2F8, 0},
               emptyWrite = {true, 0x2F8, 1};
  const std::vector<std::vector<Access>> sequences = {
      {statusRead, statusRead, emptyRead, statusRead, statusRead},
      {dataRead, emptyRead, dataRead, dataRead, emptyRead, emptyRead, dataRead},
      {idle, idle, emptyWrite, idle, idle, emptyRead, idle},
      {statusRead, emptyWrite, statusRead, idle, emptyRead, idle, statusRead},
  };
  for (size_t i = 0; i < sequences.size(); ++i) {
    EXPECT_EQ(traceOf(sequences[i], Beside::Nothing), traceOf(sequences[i], Beside::EveryAccess))
        << "sequence " << i;
  }
}

// The dump alone sees every change of the lines though the port's short ways make the accesses
// the device has no use for: a first write of the control value the device starts at, the data
// latch, repeats on either side of ports with no device, a reset's identification read.
TEST(BusObserversTest, TheDumpAloneSeesEveryChangeOfTheLines) {
  using namespace port_lines;
  const Access statusRead = {false, 0x379, 0}, dataRead = {false, 0x378, 0};
  const Access idle = {true, 0x37A, CTRL_IDLE}, reset = {true, 0x37A, CTRL_RESET},
               read = {true, 0x37A, CTRL_READ}, data12 = {true, 0x378, 0x12},
               data34 = {true, 0x378, 0x34}, emptyRead = {false, 0x2F8, 0},
               emptyWrite = {true, 0x2F8, 1};
  const std::vector<std::vector<Access>> sequences = {
      {idle, idle, statusRead, statusRead},
      {data12, data12, dataRead, data34, idle, data34, data12, dataRead},
      {idle, emptyWrite, idle, statusRead, emptyRead, statusRead, data12, emptyWrite, data12},
      {data12, reset, reset, idle, idle, read, read, statusRead, statusRead, idle, statusRead},
  };
  for (size_t i = 0; i < sequences.size(); ++i) {
    EXPECT_EQ(vcdOf(sequences[i], Beside::Nothing), vcdOf(sequences[i], Beside::EveryAccess))
        << "sequence " << i;
  }
}

// A trace finished mid-run has written every access so far; an access after that starts a line
// again, a repeat of the last one too.
TEST(BusObserversTest, AccessesAfterTheTraceIsFinishedStartItsLinesAgain) {
  const Access statusRead = {false, 0x379, 0}, idle = {true, 0x37A, 0x04},
               emptyRead = {false, 0x2F8, 0};
  const std::vector<Access> accesses = {idle, idle, statusRead, statusRead, emptyRead, emptyRead};
  const std::string unsplit = "out 37A 04 *2\nin 379 07 *2\nin 2F8 FF *2\n";
  const std::string expected[] = {
      "",      "out 37A 04\nout 37A 04\nin 379 07 *2\nin 2F8 FF *2\n",
      unsplit, "out 37A 04 *2\nin 379 07\nin 379 07\nin 2F8 FF *2\n",
      unsplit, "out 37A 04 *2\nin 379 07 *2\nin 2F8 FF\nin 2F8 FF\n",
  };

  for (size_t after = 1; after < accesses.size(); ++after) {
    for (Beside beside : {Beside::Nothing, Beside::EveryAccess}) {
      EXPECT_EQ(traceOf(accesses, beside, after), expected[after])
          << "finished after " << after << (beside == Beside::Nothing ? ", alone" : ", beside");
    }
  }
}

// What a dump holds after its header (all of it, where it has none).
std::string afterTheHeader(const std::string& dump) {
  const size_t header = dump.find("$dumpvars\n");
  return header == std::string::npos ? dump : dump.substr(dump.find("$end\n", header) + 5);
}

// The dump's time lines are its clock's nanoseconds in decimal, as printf writes them, however
// far apart the changes are: a digit more (9 to 10, 999999 to 1000000), changes at the same
// time (one time line), steps within the last eight digits and steps that carry out of them,
// long jumps up to the clock's last values, and a clock that goes back.
TEST(BusObserversTest, TheDumpsTimesAreTheClocksInDecimal) {
  // clang-format off
  const std::vector<uint64_t> times = {
      0, 7, 9, 10, 99, 100, 999999, 1000000, 1000000, 1000999, 10000000, 10001000, 99999000,
      99999999, 100000000, 100001000, 100001000, 199999999, 200000000, 1299999000, 1300000001,
      1300002001, 12345678901, 12345678901 + 99999999999, UINT64_MAX / 2, UINT64_MAX - 1, 5, 6,
      1000,
  };
  // clang-format on
  MemoryFile file;
  std::string expected;
  {
    VcdWriter vcd(file.file(), 0x378);
    uint8_t data = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      data ^= 1;  // D0 changes at every access
      vcd.observe({true, 0x378, data}, times[i]);
      if (i == 0 || times[i] != times[i - 1]) expected += "#" + std::to_string(times[i]) + "\n";
      expected += data ? "1!\n" : "0!\n";
    }
    expected += "#1001\n";  // the end, a nanosecond after the last change
  }
  const std::string dump = file.bytes();
  ASSERT_NE(dump.find("$dumpvars\n"), std::string::npos);
  EXPECT_EQ(afterTheHeader(dump), expected);
}

// What the dump writes after its header for accesses one nanosecond apart from 1 ns on (a read
// shown with the value given).
std::string dumpedLines(const std::vector<Access>& accesses) {
  MemoryFile file;
  {
    VcdWriter vcd(file.file(), 0x378);
    uint64_t timeNs = 0;
    for (const Access& access : accesses) {
      vcd.observe({access.isWrite, access.port, access.value}, ++timeNs);
    }
  }
  return afterTheHeader(file.bytes());
}

// A change's lines: one for each signal that changed, lowest bit first, under its register's
// own ids (data D0-D7 "!" to "(", control bits 0-3 ")" to ",", status bits 3-7 "-" to "1");
// the bits that are no signal (control 4-7, status 0-2) and the accesses that show no line (a
// data or status read, a control or status write, a port beside the device's) make none.
struct DumpLinesCase {
  const char* name;
  std::vector<Access> accesses;
  const char* lines;
};

class DumpLinesTest : public ::testing::TestWithParam<DumpLinesCase> {};

TEST_P(DumpLinesTest, AreTheChangedSignals) {
  EXPECT_EQ(dumpedLines(GetParam().accesses), GetParam().lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Changes, DumpLinesTest,
    ::testing::Values(
        DumpLinesCase{"EveryDataLine",
                      {{true, 0x378, 0xFF}, {true, 0x378, 0x00}},
                      "#1\n1!\n1\"\n1#\n1$\n1%\n1&\n1'\n1(\n#2\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n0(\n#3\n"},
        DumpLinesCase{"DataNibbles",
                      {{true, 0x378, 0xA5}, {true, 0x378, 0x5A}, {true, 0x378, 0x50}},
                      "#1\n1!\n1#\n1&\n1(\n#2\n0!\n1\"\n0#\n1$\n1%\n0&\n1'\n0(\n#3\n0\"\n0$\n#4\n"},
        DumpLinesCase{"ControlLowBitsAlone",
                      {{true, 0x37A, 0xF0}, {true, 0x37A, 0x0B}, {true, 0x37A, 0x24}},
                      "#2\n1)\n1*\n1,\n#3\n0)\n0*\n1+\n0,\n#4\n"},
        DumpLinesCase{"StatusHighBitsAlone",
                      {{false, 0x379, 0x07}, {false, 0x379, 0x78}, {false, 0x379, 0x80},
                       {false, 0x379, 0xC7}},
                      "#2\n1-\n1.\n1/\n10\n#3\n0-\n0.\n0/\n00\n11\n#4\n10\n#5\n"},
        DumpLinesCase{"AccessesThatShowNoLines",
                      {{false, 0x378, 0xFF}, {false, 0x37A, 0xFF}, {true, 0x379, 0xFF},
                       {true, 0x377, 0xFF}, {true, 0x37B, 0xFF}, {false, 0x37B, 0xFF},
                       {true, 0x378, 0x80}},
                      "#7\n1(\n#8\n"},
        DumpLinesCase{"RegistersInTurn",
                      {{true, 0x378, 0x10}, {true, 0x37A, 0x08}, {false, 0x379, 0x40},
                       {true, 0x378, 0x11}, {true, 0x37A, 0x00}, {false, 0x379, 0x00}},
                      "#1\n1%\n#2\n1,\n#3\n10\n#4\n1!\n#5\n0,\n#6\n00\n#7\n"}));
// clang-format on

// Every change of the data lines, from every value to every other, against the lines worked out
// bit by bit.
TEST(BusObserversTest, TheDumpShowsEveryDataChange) {
  std::vector<Access> accesses;
  std::string expected;
  unsigned last = 0;
  size_t lastChange = 0;
  for (unsigned from = 0; from < 256; ++from) {
    for (unsigned to = 0; to < 256; ++to) {
      for (unsigned value : {from, to}) {
        accesses.push_back({true, 0x378, static_cast<uint8_t>(value)});
        if (value == last) continue;
        expected += "#" + std::to_string(accesses.size()) + "\n";
        for (int bit = 0; bit < 8; ++bit) {
          if (((value ^ last) >> bit & 1) == 0) continue;
          expected += (value >> bit & 1) != 0 ? '1' : '0';
          expected += static_cast<char>('!' + bit);
          expected += '\n';
        }
        last = value;
        lastChange = accesses.size();
      }
    }
  }
  expected += "#" + std::to_string(lastChange + 1) + "\n";  // the end
  const std::string dumped = dumpedLines(accesses);
  // Megabytes each: where they part, rather than the whole of both.
  const size_t parted = static_cast<size_t>(
      std::mismatch(dumped.begin(), dumped.end(), expected.begin(), expected.end()).first -
      dumped.begin());
  EXPECT_EQ(dumped.size(), expected.size());
  EXPECT_EQ(dumped.substr(parted > 40 ? parted - 40 : 0, 80),
            expected.substr(parted > 40 ? parted - 40 : 0, 80))
      << "from byte " << parted;
}

}  // namespace
