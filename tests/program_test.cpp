// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/demo_program.h"
#include "demos/fm_demo.h"
#include "tests/support/case_printing.h"
#include "tests/support/recording_port.h"
#include "tests/support/simulated_run.h"
#include "tests/support/traffic.h"

namespace {

using ::operator<<;  // table cases print as their names

// Tests compare stdout with this text in front, so a change of wording or line ends in the
// program's banner has to be made here too.
const std::string BANNER =
    "\r\nKestrane Quavex Demonstration Program.\r\n"
    "FM synthesis, PCM playback and PCM recording on the parallel port.\r\n";

// Records the bus traffic as a folded trace.
class TraceObserver final : public BusObserver {
 public:
  // The second argument is dropped, so the trace compares what was accessed and in which order,
  // not when.
  void observe(const PortAccess& access, uint64_t) override { trace.add(access); }
  AccessTrace trace;
};

// Builds the expected trace of one handshake that reads FFh throughout, for the three registers
// from base on: for 378h the status port is 379h and the control port 37Ah. The closing 2s are
// repeat counts, as the trace folds equal accesses in a row.
std::string emptyBusHandshake(uint16_t base) {
  const uint16_t status = static_cast<uint16_t>(base + 1),
                 control = static_cast<uint16_t>(base + 2);
  return handshakeStart(base) + in(status, 0xFF) + out(control, 0x06) + in(status, 0xFF) +
         out(control, 0x04, 2) + out(control, 0x05, 2);
}

TEST(ProgramWithoutDevice, PrintsBannerAndNotDetectedAfterThreeHandshakes) {
  SimulatedRun run;
  TraceObserver observer;
  // The observer has to be on the bus before the run starts, or the first probe would be missing
  // from the trace.
  run.bus.addObserver(observer);
  // Finding no device still ends the program with code 0; the message alone tells the two outcomes
  // apart.
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(run.console.stdoutText, BANNER + "Quavex not detected!\r\n");
  EXPECT_EQ(run.console.screenText, "");
  // An empty bus reads FFh, which has bit 3 set: each handshake completes at once with FFh.
  EXPECT_EQ(observer.trace.text(),
            emptyBusHandshake(0x378) + emptyBusHandshake(0x278) + emptyBusHandshake(0x3BC));
}

// A device at its port's base address.
struct PlacedDevice {
  uint16_t basePort;
  QuavexSettings settings;
};

struct DetectionCase {
  const char* name;
  std::vector<PlacedDevice> devices;
  const char* foundMessage;  // nullptr: none found
  // Stays 0 when no device is to be found, and is not read then, as the test returns before using
  // it.
  uint16_t usedBase;
};

// The default identification is the one the program accepts; the near-miss cases pass 5Bh, which
// differs from it in a single bit.
PlacedDevice at(uint16_t base, uint8_t identification = 0x5A) {
  QuavexSettings settings;
  settings.identification = identification;
  return {base, settings};
}

class DetectionTest : public ::testing::TestWithParam<DetectionCase> {};

// Checks detection from three sides: the console's message, the ports in the bus trace, and the
// commands that arrived in each device's log.
TEST_P(DetectionTest, FindsTheFirstDeviceInProbeOrderAndUsesOnlyIt) {
  const DetectionCase& c = GetParam();
  SimulatedRun run;
  for (const PlacedDevice& placed : c.devices) run.addDevice(placed.basePort, placed.settings);
  TraceObserver observer;
  run.bus.addObserver(observer);

  EXPECT_EQ(run.run(), 0);

  if (c.foundMessage == nullptr) {
    EXPECT_EQ(run.console.stdoutText, BANNER + "Quavex not detected!\r\n");
    return;
  }
  // Compares just the start, since a found device lets the whole demo run and print more after the
  // message.
  EXPECT_EQ(run.console.stdoutText.substr(0, BANNER.size() + strlen(c.foundMessage)),
            BANNER + c.foundMessage);
  // The closing text is 12 characters long: two line ends of 2 and 8 letters and spaces.
  EXPECT_EQ(run.console.stdoutText.substr(run.console.stdoutText.size() - 12), "\r\nAll done\r\n");
  // Probing stops at the device found; everything after its handshake goes to its base.
  const uint16_t probeOrder[] = {0x378, 0x278, 0x3BC};
  // Counts the probes that must fail first: for 278h it becomes 1, for 378h 0. usedBase must be
  // one of the three addresses, since the loop has no other end.
  size_t probesBefore = 0;
  while (probeOrder[probesBefore] != c.usedBase) ++probesBefore;
  size_t handshakeRuns = 0, run_ = 0;
  // With 278h expected, the first FFh run must be at 378h and the second at 278h. The count is
  // then 2, and from that run on every access must lie in 278h to 27Ah.
  for (const AccessRun& r : observer.trace.runs()) {
    const bool isResetData =
        r.access.isWrite && r.access.value == 0xFF &&
        (r.access.port == 0x378 || r.access.port == 0x278 || r.access.port == 0x3BC);
    // FFh can also be ordinary data later in the demo. Once the expected probes are counted, such
    // writes are no longer taken for a handshake, which also keeps the index inside probeOrder.
    if (isResetData && handshakeRuns <= probesBefore) {
      EXPECT_EQ(r.access.port, probeOrder[handshakeRuns]) << "probe order";
      ++handshakeRuns;
    }
    if (handshakeRuns == probesBefore + 1) {
      EXPECT_GE(r.access.port, c.usedBase) << "run " << run_;
      EXPECT_LE(r.access.port, c.usedBase + 2) << "run " << run_;
    }
    ++run_;
  }
  for (int i = 0; i < run.builder.deviceCount(); ++i) {
    const QuavexDevice& device = run.builder.device(i);
    EXPECT_EQ(device.violationCount(), 0u);
    // A device has an empty command log exactly when it is not the one used. In the near-miss case
    // the device at 378h is probed but must get no command.
    EXPECT_EQ(run.logOf(device).commands().empty(), run.builder.basePortOf(i) != c.usedBase);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionTest,
    ::testing::Values(DetectionCase{"At378h", {at(0x378)}, "Quavex detected at 378h!\r\n", 0x378},
                      DetectionCase{"At278h", {at(0x278)}, "Quavex detected at 278h!\r\n", 0x278},
                      DetectionCase{"At3BCh", {at(0x3BC)}, "Quavex detected at 3BCh!\r\n", 0x3BC},
                      DetectionCase{"TwoDevicesFirstInProbeOrderWins",
                                    {at(0x3BC), at(0x278)},
                                    "Quavex detected at 278h!\r\n",
                                    0x278},
                      DetectionCase{"NearMissIdentificationIsNoDevice",
                                    {at(0x378, 0x5B), at(0x3BC)},
                                    "Quavex detected at 3BCh!\r\n",
                                    0x3BC},
                      DetectionCase{"OnlyANearMiss", {at(0x378, 0x5B)}, nullptr, 0}),
    CaseName());

// The version's digits are missing from stdout because they go out through the screen text:
// replies 01h and 10h appear there as 0110. The playback line comes twice, for the clip and for
// the recording.
TEST(ProgramRun, ConsoleOutputOfAWholeRun) {
  SimulatedRun run;
  run.addDevice(0x378);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(run.console.stdoutText, BANNER +
                                        "Quavex detected at 378h!\r\n"
                                        "Quavex, version \r\n"
                                        "\r\nFM demo..."
                                        "\r\nPCM playback demo..."
                                        "\r\nPCM Record demo. Type a key to start..."
                                        "\r\nNow recording..."
                                        "\r\nPCM playback demo..."
                                        "\r\nAll done\r\n");
  EXPECT_EQ(run.console.screenText, "0110");
  // The one key is the one that starts the recording.
  EXPECT_EQ(run.console.keysTaken, 1);
}

TEST(ProgramRun, DeviceSeesTheWholeDemoInOrderWithoutViolations) {
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(0x378);
  const DeviceLog& deviceLog = run.logOf(device);
  EXPECT_EQ(run.run(), 0);

  for (const Violation& v : device.violations()) {
    ADD_FAILURE() << "access " << v.accessNumber << ": " << violationName(v.kind);
  }
  std::vector<uint8_t> commands;
  for (const TimedByte& c : deviceLog.commands()) commands.push_back(c.value);
  // Version query first, then play, record and play again, each as a command byte, the 5Ah that
  // follows it and the stop byte 10h.
  EXPECT_EQ(commands,
            (std::vector<uint8_t>{0x11, 0x42, 0x5A, 0x10, 0x52, 0x5A, 0x10, 0x42, 0x5A, 0x10}));
  // Twelve notes of nine register writes each give 108.
  EXPECT_EQ(deviceLog.fmWrites().size(), 108u);

  // The clip is 29 * 256 + 41 = 7465 bytes and the recording 73 * 256 + 41 = 18729, so both end in
  // a short block of 41.
  std::vector<uint32_t> clipBlocks(29, 256), recordingBlocks(73, 256);
  clipBlocks.push_back(41);
  recordingBlocks.push_back(41);
  std::vector<uint32_t> playback = clipBlocks;
  playback.insert(playback.end(), recordingBlocks.begin(), recordingBlocks.end());
  EXPECT_EQ(deviceLog.playbackBlocks(), playback);
  EXPECT_EQ(deviceLog.recordBlocks(), recordingBlocks);

  // The DAC played the clip, then exactly what was recorded.
  std::vector<uint8_t> played;
  for (const TimedByte& s : deviceLog.dacSamples()) played.push_back(s.value);
  std::vector<uint8_t> expected(BUILTIN_CLIP, BUILTIN_CLIP + BUILTIN_CLIP_LENGTH);
  // The expected samples have nothing between clip and recording. That holds only if the clip
  // already ends on 80h, the level the DAC rests at.
  ASSERT_EQ(BUILTIN_CLIP[BUILTIN_CLIP_LENGTH - 1], 0x80) << "the DAC stays on the clip's end";
  expected.insert(expected.end(), deviceLog.samplesRecorded().begin(),
                  deviceLog.samplesRecorded().end());
  // Has to stop the test on a wrong size, as back() below needs a recording that is not empty.
  ASSERT_EQ(deviceLog.samplesRecorded().size(), 18729u);
  if (deviceLog.samplesRecorded().back() != 0x80) expected.push_back(0x80);  // rests when idle
  EXPECT_EQ(played.size(), expected.size());
  size_t firstDifference = 0;
  // Finds the first mismatch instead of comparing the vectors directly, so a failure names one
  // position rather than printing some 26000 samples.
  while (firstDifference < played.size() && firstDifference < expected.size() &&
         played[firstDifference] == expected[firstDifference]) {
    ++firstDifference;
  }
  EXPECT_EQ(firstDifference, expected.size()) << "the DAC's samples differ from here on";
  // The program's side of the recording: its buffer must hold the very bytes the device sent.
  EXPECT_EQ(std::vector<uint8_t>(run.buffer->samples, run.buffer->samples + 18729),
            deviceLog.samplesRecorded());
  EXPECT_EQ(device.underruns(), 0u);
  EXPECT_EQ(device.overruns(), 0u);
}

}  // namespace

namespace {

TEST(SoundBuffer, StartsWithTheClipThenZeroBytesAndTheClipsLength) {
  auto buffer = std::make_unique<SoundBuffer>();
  // Fills the buffer with a value that is neither clip nor silence. make_unique can hand out
  // zeroed memory, and the zero tail would then pass even if the loader never wrote it.
  memset(buffer.get(), 0xAA, sizeof(SoundBuffer));
  loadBuiltInClip(*buffer);
  EXPECT_EQ(buffer->playLength, 7465);
  EXPECT_EQ(buffer->recordLength, 18729);
  EXPECT_TRUE(std::equal(BUILTIN_CLIP, BUILTIN_CLIP + 7465, buffer->samples));
  // The clip is shorter than the recording length, so the 18729 - 7465 = 11264 bytes after it must
  // be cleared.
  EXPECT_TRUE(std::all_of(buffer->samples + 7465, buffer->samples + 18729,
                          [](uint8_t byte) { return byte == 0x00; }));
}

// Sample bytes are unsigned with 80h as the zero line, so the sum is taken of the distances from
// 80h; its mean must stay below one step either way.
TEST(BuiltInClip, IsCentredOnTheZeroLineAndEndsOnIt) {
  long sum = 0;
  int lowest = 255, highest = 0;
  for (uint8_t sample : BUILTIN_CLIP) {
    sum += sample - 0x80;
    lowest = std::min<int>(lowest, sample);
    highest = std::max<int>(highest, sample);
  }
  EXPECT_LT(static_cast<double>(std::labs(sum)) / 7465.0, 1.0) << "centred on 80h";
  EXPECT_GT(highest - lowest, 150) << "a sound, not silence";
  // Bytes 7432 to 7464 may lie on either value next to the middle; the whole-run test further
  // demands 80h for the last one.
  for (int i = 7465 - 33; i < 7465; ++i) {
    EXPECT_TRUE(BUILTIN_CLIP[i] == 0x7F || BUILTIN_CLIP[i] == 0x80) << "byte " << i;
  }
}

}  // namespace
