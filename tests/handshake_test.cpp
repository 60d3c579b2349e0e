// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "app/demo_program.h"
#include "tests/support/case_printing.h"
#include "tests/support/link_fixture.h"

namespace {

using ::operator<<;  // table cases print as their names

// Checks the link's handshake and pause by the exact port accesses they make, and the handshake
// also by the byte it returns. A table case scripts the status reads, runs resetHandshake() and
// builds the expected trace from the same values. The fixture tests after it move basePort and
// check that the accesses follow.
struct HandshakeCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint64_t>> pollReads;  // what the poll reads, in runs
  int secondRead;                                       // read under 06h, or -1: no answer
  uint8_t expectedByte;
};

class HandshakeTest : public LinkTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, TrafficAndResult) {
  const HandshakeCase& c = GetParam();
  auto script = c.pollReads;
  // Queued behind the poll's values, so a poll that stops early or late shifts what the second
  // read gets.
  if (c.secondRead >= 0) script.push_back({static_cast<uint8_t>(c.secondRead), 1});
  port.scriptStatus(0x379, script, 0x00);

  EXPECT_EQ(link.resetHandshake(), c.expectedByte);

  std::string expected = handshakeStart(0x378);
  for (const auto& [value, count] : c.pollReads) expected += in(0x379, value, count);
  // When the poll runs out, its last read ends the trace: no control write follows.
  if (c.secondRead >= 0) {
    expected += out(0x37A, 0x06) + in(0x379, static_cast<uint8_t>(c.secondRead)) +
                out(0x37A, 0x04, 2) + out(0x37A, 0x05, 2);
  }
  EXPECT_EQ(port.trace.text(), expected);
}

// Bit 3 ends the poll: 50h is polled past, 58h is not. The high nibbles form the byte: 58h and A0h
// give 5Ah. FFh can mean no answer in 65536 reads or F8h then F0h; the trace tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTest,
    ::testing::Values(HandshakeCase{"AnswersAtOnce", {{0x58, 1}}, 0xA0, 0x5A},
                      HandshakeCase{"NeverAnswers", {{0x00, 65536}}, -1, 0xFF},
                      HandshakeCase{"AnswersOnLastRead", {{0x00, 65535}, {0x58, 1}}, 0xA0, 0x5A},
                      HandshakeCase{"AnswersAfterSomeReads", {{0x50, 3}, {0x58, 1}}, 0xA0, 0x5A},
                      HandshakeCase{"LowBitsDropped", {{0x5F, 1}}, 0xAF, 0x5A},
                      HandshakeCase{"AllOnesFormsFFh", {{0xF8, 1}}, 0xF0, 0xFF},
                      HandshakeCase{"NearMiss", {{0x58, 1}}, 0xB0, 0x5B}),
    CaseName());

TEST_F(LinkTest, EachHandshakeUsesTheBasePortCurrentWhenItStarts) {
  port.answer = [](uint16_t) -> uint8_t { return 0x00; };
  link.resetHandshake();
  // Marks where the second handshake's runs begin, since the first one's use the old base.
  const size_t firstRuns = port.trace.runs().size();
  link.basePort = 0x278;
  link.resetHandshake();
  for (size_t i = firstRuns; i < port.trace.runs().size(); ++i) {
    const uint16_t address = port.trace.runs()[i].access.port;
    EXPECT_TRUE(address >= 0x278 && address <= 0x27A) << std::hex << address;
  }
  EXPECT_EQ(port.trace.text(firstRuns), handshakeStart(0x278) + in(0x279, 0x00, 65536));
}

TEST_F(LinkTest, PauseReadsDataRegister131072TimesAndWritesNothing) {
  link.basePort = 0x3BC;
  link.pause();
  EXPECT_EQ(port.trace.text(), in(0x3BC, 0xFF, 131072));
}

}  // namespace
