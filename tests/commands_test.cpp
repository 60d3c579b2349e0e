// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "tests/support/case_printing.h"
#include "tests/support/link_fixture.h"

namespace {

using ::operator<<;  // table cases print as their names

struct SendCase {
  const char* name;
  bool dataByte;  // sendDataByte rather than sendCommand
  uint8_t byte;
  uint64_t busyReads;
};

class SendTest : public LinkTest, public ::testing::WithParamInterface<SendCase> {};

// The byte is on the data lines from before the busy poll to its strobe; the strobe comes after
// the first read that is not busy, with the strobe of its kind, under no other line state than
// idle; and the link is idle again after.
TEST_P(SendTest, WaitsWhileBusyThenStrobes) {
  const SendCase& c = GetParam();
  port.scriptStatus(STATUS, {{0x80, c.busyReads}}, 0x00);
  c.dataByte ? link.sendDataByte(c.byte) : link.sendCommand(c.byte);
  const SeenTraffic seen = seenAtTheDevice(port.trace);
  EXPECT_EQ(seen.strobedBytes,
            (std::vector<SeenByte>{{c.byte, uint8_t(c.dataByte ? 0x07 : 0x0D), c.busyReads + 1}}));
  std::vector<SeenRead> reads;
  if (c.busyReads > 0) reads.push_back({0x05, 0x80});
  reads.push_back({0x05, 0x00});
  EXPECT_EQ(seen.reads, reads);
  EXPECT_EQ(seen.lastLineState, 0x05);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendTest,
                         ::testing::Values(SendCase{"CommandNotBusy", false, 0x42, 0},
                                           SendCase{"StartParamIsACommand", false, 0x5A, 0},
                                           SendCase{"CommandBusyAlmostWholePoll", false, 0x10,
                                                    65535},
                                           SendCase{"DataByteNotBusy", true, 0x99, 0},
                                           SendCase{"DataByteBusyAWhile", true, 0x99, 1000}),
                         CaseName());

TEST_F(LinkTest, CommandBusyForAWholePollRecoversAndSendsTheSameByteAgain) {
  // Busy through one poll; the handshake then answers at once, and the device is ready.
  port.scriptStatus(STATUS, {{0x80, 65536}, {0x58, 1}, {0xA0, 1}}, 0x00);
  link.sendCommand(0x52);
  const SeenTraffic seen = seenAtTheDevice(port.trace);
  // The byte put out, never strobed; the reset (FFh on the data lines, taken at the reset state,
  // not a strobe); then the same byte again, strobed after one read that is not busy.
  EXPECT_EQ(seen.strobedBytes, (std::vector<SeenByte>{{0x52, 0x0D, 1}}));
  EXPECT_EQ(seen.reads,
            (std::vector<SeenRead>{{0x05, 0x80}, {0x04, 0x58}, {0x06, 0xA0}, {0x05, 0x00}}));
  EXPECT_EQ(port.trace.text(0, 7), folded(out(CONTROL, 0x05, 2) + out(DATA, 0x52) +
                                          in(STATUS, 0x80, 65536) + handshakeStart(DATA)));
  EXPECT_FALSE(console.exitCode);
}

TEST_F(LinkTest, RecoveryStartsOverAtTheBasePortCurrentThen) {
  int handshakes = 0;
  port.answer = [](uint16_t) -> uint8_t { return 0x80; };
  // The device moves while the link repairs it: the retry follows basePort.
  port.onWrite = [&](uint16_t address, uint8_t value) {
    if (address == DATA && value == 0xFF && ++handshakes == 1) link.basePort = 0x278;
    if (address == 0x278) port.answer = [](uint16_t) -> uint8_t { return 0x00; };
  };
  link.sendCommand(0x11);
  EXPECT_EQ(port.trace.text(port.trace.runs().size() - 5), out(0x27A, 0x05, 2) + out(0x278, 0x11) +
                                                               in(0x279, 0x00) + out(0x27A, 0x0D) +
                                                               out(0x27A, 0x05, 2));
}

struct LostCase {
  const char* name;
  void (*operation)(DeviceLink&);
};

class LostDeviceTest : public LinkTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostDeviceTest, StuckBusyEndsTheRunAfterThreeRepairs) {
  port.answer = [](uint16_t) -> uint8_t { return 0x80; };  // busy, and never a reset answer
  EXPECT_TRUE(console.endsProgram([&] { GetParam().operation(link); }));
  EXPECT_EQ(console.exitCode, 1);
  EXPECT_EQ(console.stdoutText, "\r\nQuavex lost: the device stopped answering.\r\n");
  uint64_t handshakes = 0, busyPolls = 0;
  for (const AccessRun& run : port.trace.runs()) {
    if (run.access.isWrite && run.access.port == DATA && run.access.value == 0xFF) ++handshakes;
    if (!run.access.isWrite && run.count == 65536) ++busyPolls;
  }
  EXPECT_EQ(handshakes, 3u);
  EXPECT_EQ(busyPolls, 4u + 3u) << "four busy polls and three unanswered handshakes";
  const AccessRun& last = port.trace.runs().back();
  EXPECT_FALSE(last.access.isWrite) << "nothing is written to a lost device";
  EXPECT_EQ(last.count, 65536u);
}

// The repairs are counted for one byte: each call may use all three of its own, however many
// the calls before it used. Each call here finds the device busy through three whole polls and
// three unanswered handshakes, and ready on the fourth poll.
TEST_P(LostDeviceTest, ThreeRepairsInEveryCallNeverAddUpToGivingUp) {
  constexpr int CALLS = 4;
  constexpr uint64_t BUSY_READS = 6u * DeviceLink::POLL_LIMIT;
  std::vector<std::pair<uint8_t, uint64_t>> status;
  for (int call = 0; call < CALLS; ++call)
    status.insert(status.end(), {{0x80, BUSY_READS}, {0x00, 1}});
  port.scriptStatus(STATUS, status, 0x80);
  port.keepTrace = false;
  int handshakes = 0;
  port.onWrite = [&](uint16_t address, uint8_t value) {
    handshakes += address == DATA && value == 0xFF;
  };
  int callsMade = 0;
  EXPECT_FALSE(console.endsProgram([&] {
    for (; callsMade < CALLS; ++callsMade) GetParam().operation(link);
  })) << "gave up in call "
      << callsMade + 1;
  EXPECT_FALSE(console.exitCode);
  EXPECT_EQ(console.stdoutText, "");
  EXPECT_EQ(handshakes, 3 * CALLS);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LostDeviceTest,
    ::testing::Values(LostCase{"SendCommand", [](DeviceLink& l) { l.sendCommand(0x42); }},
                      LostCase{"SendDataByte", [](DeviceLink& l) { l.sendDataByte(0x42); }},
                      LostCase{"FmWrite", [](DeviceLink& l) { l.fmWrite(0x20, 0x2F); }}),
    CaseName());

// The two single tests of one status bit: the reply test under 04h (bit 3), which leaves the
// line state there, and the block-ready test under idle (bit 4).
struct BitTestCase {
  const char* name;
  bool (*test)(DeviceLink&);
  uint8_t lineState;
  uint8_t status;
  bool expected;
};

class StatusBitTest : public LinkTest, public ::testing::WithParamInterface<BitTestCase> {};

TEST_P(StatusBitTest, WritesItsLineStateTwiceThenReadsOnce) {
  const BitTestCase& c = GetParam();
  port.scriptStatus(STATUS, {}, c.status);
  EXPECT_EQ(c.test(link), c.expected);
  EXPECT_EQ(port.trace.text(), out(CONTROL, c.lineState, 2) + in(STATUS, c.status));
}

bool replyReady(DeviceLink& l) {
  return l.replyReady();
}
bool blockReady(DeviceLink& l) {
  return l.blockReady();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusBitTest,
    ::testing::Values(BitTestCase{"ReplyOnBit3Alone", replyReady, 0x04, 0x08, true},
                      BitTestCase{"NoReplyOnAllButBit3", replyReady, 0x04, 0xF7, false},
                      BitTestCase{"BlockReadyOnBit4Alone", blockReady, 0x05, 0x10, true},
                      BitTestCase{"NotReadyOnAllButBit4", blockReady, 0x05, 0xEF, false}),
    CaseName());

TEST_F(LinkTest, WaitReplyGivesUpAfterAWholePollOfTests) {
  port.scriptStatus(STATUS, {}, 0x00);
  EXPECT_FALSE(link.waitReply());
  std::string oneTest = out(CONTROL, 0x04, 2) + in(STATUS, 0x00);
  ASSERT_EQ(port.trace.runs().size(), 2u * 65536u);
  EXPECT_EQ(port.trace.accessCount(), 3u * 65536u);
  EXPECT_EQ(port.trace.text(port.trace.runs().size() - 2), oneTest);
}

TEST_F(LinkTest, WaitReplyStopsAtTheFirstReadyTest) {
  port.scriptStatus(STATUS, {{0x00, 3}}, 0x08);
  EXPECT_TRUE(link.waitReply());
  EXPECT_EQ(port.trace.accessCount(), 4u * 3u);
}

TEST_F(LinkTest, NeverBlockReadyEndsTheRunAfterTheBound) {
  port.scriptStatus(STATUS, {}, 0x00);
  port.keepTrace = false;
  EXPECT_TRUE(console.endsProgram([&] { link.waitBlockReady(); }));
  EXPECT_EQ(console.exitCode, 1);
  EXPECT_EQ(console.stdoutText, "\r\nQuavex lost: the device stopped answering.\r\n");
  EXPECT_EQ(port.accessCount(), 3u * DeviceLink::BLOCK_READY_LIMIT);
}

TEST_F(LinkTest, BlockReadyOnTheLastAllowedTestIsInTime) {
  port.scriptStatus(STATUS, {{0x00, DeviceLink::BLOCK_READY_LIMIT - 1}}, 0x10);
  port.keepTrace = false;
  EXPECT_FALSE(console.endsProgram([&] { link.waitBlockReady(); }));
  EXPECT_EQ(port.accessCount(), 3u * DeviceLink::BLOCK_READY_LIMIT);
}

}  // namespace
