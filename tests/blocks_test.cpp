// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "demos/pcm_demos.h"
#include "tests/support/case_printing.h"
#include "tests/support/link_fixture.h"
#include "tests/support/simulated_run.h"

namespace {

using ::operator<<;  // table cases print as their names

// No status read appears among the five writes: writeBlock does no waiting of its own, so testing
// for block ready is left to its caller. The position is passed by reference and ends one past the
// last byte sent.
TEST_F(LinkTest, OneByteBlockOutIsFiveWrites) {
  const uint8_t bytes[] = {0x80};
  const uint8_t* position = bytes;
  link.writeBlock(position, 1);
  EXPECT_EQ(position, bytes + 1);
  EXPECT_EQ(port.trace.text(),
            out(CONTROL, 0x05) + out(DATA, 0x80) + out(CONTROL, 0x07) + out(CONTROL, 0x05, 2));
}

TEST_F(LinkTest, BlockOutSendsExtremesUnchangedAndStartsWithIdleEvenWhenIdle) {
  const uint8_t bytes[] = {0x00, 0x80, 0xFF};
  const uint8_t* position = bytes;
  link.blockReady();  // leaves the line state at idle
  // The blockReady call ends in a status read, so the block's first 05h opens a run of its own
  // instead of lengthening the last one, and text(before) starts exactly there.
  const size_t before = port.trace.runs().size();
  link.writeBlock(position, 3);
  std::string expected = out(CONTROL, 0x05);
  for (uint8_t byte : bytes)
    expected += out(DATA, byte) + out(CONTROL, 0x07) + out(CONTROL, 0x05, 2);
  EXPECT_EQ(port.trace.text(before), folded(expected));
}

TEST_F(LinkTest, ConsecutiveBlocksCoverConsecutiveBytes) {
  std::vector<uint8_t> bytes(300);
  // The cast wraps at 256, so bytes 256 to 296 hold 0 to 40 again, like the first ones. The
  // position check is therefore what tells going on from starting over.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> sent;
  port.onWrite = [&](uint16_t address, uint8_t value) {
    if (address == DATA) sent.push_back(value);
  };
  const uint8_t* position = bytes.data();
  link.writeBlock(position, 256);
  link.writeBlock(position, 41);
  EXPECT_EQ(position, bytes.data() + 297);
  EXPECT_EQ(sent, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 297));
}

// Idle comes once, after the last byte. Between bytes the line state goes from low nibble to high
// nibble with no 05h, so the expected text is the same four runs twice and then one idle pair.
TEST_F(LinkTest, BlockInBetweenBytesGoesFrom06hStraightTo04h) {
  port.scriptStatus(STATUS, {}, 0x00);
  uint8_t stored[2];
  uint8_t* position = stored;
  link.readBlock(position, 2);
  const std::string oneByte =
      out(CONTROL, 0x04, 2) + in(STATUS, 0x00) + out(CONTROL, 0x06, 2) + in(STATUS, 0x00);
  EXPECT_EQ(port.trace.text(), oneByte + oneByte + out(CONTROL, 0x05, 2));
}

// One demo of the program's on the software device at 378h, with the built-in clip loaded.
class DemoOnDevice : public ::testing::Test {
 protected:
  DemoOnDevice() { loadBuiltInClip(*run.buffer); }
  // Stays the first member: device, deviceLog and link are initialized from it in declaration
  // order, and it is destroyed after them.
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(0x378);
  const DeviceLog& deviceLog = run.logOf(device);
  DeviceLink link{run.bus, run.console};
};

// Playback of a given length on the software device: the blocks it receives.
struct PlaybackCase {
  const char* name;
  uint16_t playLength;
  std::vector<uint32_t> blocks;
};

class PlaybackBlocksTest : public DemoOnDevice,
                           public ::testing::WithParamInterface<PlaybackCase> {};

TEST_P(PlaybackBlocksTest, FullBlocksThenTheRestAndNoEmptyBlock) {
  // Replaces the length the clip came with. Samples are later compared with the buffer itself, so
  // the length may go past the clip's own end.
  run.buffer->playLength = GetParam().playLength;
  runPlaybackDemo(link, run.console, *run.buffer);
  run.bus.settle();

  EXPECT_EQ(run.console.stdoutText, "\r\nPCM playback demo...");
  EXPECT_EQ(deviceLog.playbackBlocks(), GetParam().blocks);
  std::vector<uint8_t> commands;
  for (const TimedByte& c : deviceLog.commands()) commands.push_back(c.value);
  EXPECT_EQ(commands, (std::vector<uint8_t>{0x42, 0x5A, 0x10}));
  // The DAC may have put out more than was asked for, so only the first playLength samples are
  // compared. The assertion also keeps the loop's index inside the log.
  ASSERT_GE(deviceLog.dacSamples().size(), GetParam().playLength);
  for (uint16_t i = 0; i < GetParam().playLength; ++i) {
    ASSERT_EQ(deviceLog.dacSamples()[i].value, run.buffer->samples[i]) << "sample " << i;
  }
  EXPECT_EQ(device.violationCount(), 0u);
}

// A zero rest adds no entry: blocks(2, 0) is {256, 256}, while blocks(29, 41) is 29 entries of 256
// and one of 41, for 7465 bytes.
std::vector<uint32_t> blocks(size_t full, uint32_t last) {
  std::vector<uint32_t> sizes(full, 256);
  if (last != 0) sizes.push_back(last);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackBlocksTest,
                         ::testing::Values(PlaybackCase{"Clip", 7465, blocks(29, 41)},
                                           PlaybackCase{"WholeBuffer", 18729, blocks(73, 41)},
                                           PlaybackCase{"MultipleOfABlock", 512, blocks(2, 0)},
                                           PlaybackCase{"LessThanABlock", 100, blocks(0, 100)}),
                         CaseName());

TEST_F(DemoOnDevice, RecordWaitsForTheKeyThenReadsEveryBlockAfterAReadyReport) {
  // Starts at a count the check refuses, so the test also fails if the key hook is never called.
  uint64_t commandsAtKey = 99;
  run.console.onKey = [&] { commandsAtKey = deviceLog.commands().size(); };
  runRecordDemo(link, run.console, *run.buffer);

  EXPECT_EQ(commandsAtKey, 0u) << "nothing goes to the device before the key";
  EXPECT_EQ(run.console.stdoutText,
            "\r\nPCM Record demo. Type a key to start...\r\nNow recording...\r\nPCM playback "
            "demo...");
  EXPECT_EQ(deviceLog.recordBlocks(), blocks(73, 41));
  // Both lengths become 73 * 256 + 41 = 18729, so the playback that follows the recording plays
  // all of it.
  EXPECT_EQ(run.buffer->playLength, 18729);
  EXPECT_EQ(run.buffer->recordLength, 18729);
  EXPECT_EQ(std::vector<uint8_t>(run.buffer->samples, run.buffer->samples + 18729),
            deviceLog.samplesRecorded());
  EXPECT_EQ(device.violationCount(), 0u) << "no block read before its ready report";
}

}  // namespace
