// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "tests/support/case_printing.h"
#include "tests/support/link_fixture.h"

namespace {

using ::operator<<;  // table cases print as their names

// The byte reads that take a byte from two status reads: which read gives the high nibble, the
// line state each read is taken under, bits 3 to 0 dropped, and the link idle again after (the
// reply and block reads at 05h, the FM read too). The reset handshake's own read is in the
// handshake cases; the exact writes around the reads are pinned by the whole runs' reference
// traces.
struct ByteReadCase {
  const char* name;
  uint8_t (*read)(DeviceLink&);
  uint8_t firstLineState, secondLineState;
  uint8_t firstRead, secondRead;
  uint8_t expected;
};

class ByteReadTest : public LinkTest, public ::testing::WithParamInterface<ByteReadCase> {};

TEST_P(ByteReadTest, NibblesInTheirOrderUnderTheirLineStates) {
  const ByteReadCase& c = GetParam();
  port.scriptStatus(STATUS, {{c.firstRead, 1}, {c.secondRead, 1}}, 0x00);
  EXPECT_EQ(c.read(link), c.expected);
  const SeenTraffic seen = seenAtTheDevice(port.trace);
  EXPECT_EQ(seen.reads, (std::vector<SeenRead>{{c.firstLineState, c.firstRead},
                                               {c.secondLineState, c.secondRead}}));
  EXPECT_EQ(seen.lastLineState, 0x05);
  EXPECT_FALSE(seen.dataWritten) << "a byte read drives nothing on the data lines";
}

// Reply byte: high nibble under 06h, low under the 04h after it.
uint8_t replyByte(DeviceLink& l) {
  return l.readReplyByte();
}

// FM byte: low nibble under 08h, high under 00h.
uint8_t fmByte(DeviceLink& l) {
  return l.fmReadStatus();
}

// One-byte block: high nibble under 04h, low under 06h; stored at the position, which moves on
// by one and no further.
uint8_t blockByte(DeviceLink& l) {
  uint8_t stored[2] = {0x55, 0x55};
  uint8_t* position = stored;
  l.readBlock(position, 1);
  EXPECT_EQ(position, stored + 1);
  EXPECT_EQ(stored[1], 0x55) << "nothing past the block";
  return stored[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteReadTest,
    ::testing::Values(ByteReadCase{"ReplyLowBitsDropped", replyByte, 0x06, 0x04, 0x1F, 0x2F, 0x12},
                      ByteReadCase{"ReplyZeroThenF", replyByte, 0x06, 0x04, 0x0F, 0xF0, 0x0F},
                      ByteReadCase{"FmMixed", fmByte, 0x08, 0x00, 0x12, 0x34, 0x31},
                      ByteReadCase{"FmLowBitsDropped", fmByte, 0x08, 0x00, 0xF0, 0x0F, 0x0F},
                      ByteReadCase{"BlockLowBitsDropped", blockByte, 0x04, 0x06, 0x9F, 0x3F, 0x93},
                      ByteReadCase{"BlockZeroThenF", blockByte, 0x04, 0x06, 0x0F, 0xFF, 0x0F}),
    CaseName());

}  // namespace
