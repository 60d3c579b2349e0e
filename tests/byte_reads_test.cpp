#include <gtest/gtest.h>

#include "tests/support/case_printing.h"
#include "tests/support/link_fixture.h"

namespace {

using ::operator<<;  // table cases print as their names

// The byte reads that take a byte from two status reads: which read gives the high nibble, the
// line states around the reads, and bits 3 to 0 dropped. (The reset handshake's own read is in
// the handshake cases.)
struct ByteReadCase {
  const char* name;
  uint8_t (*read)(DeviceLink&);
  std::string (*traffic)(uint8_t firstRead, uint8_t secondRead);
  uint8_t firstRead, secondRead;
  uint8_t expected;
};

class ByteReadTest : public LinkTest, public ::testing::WithParamInterface<ByteReadCase> {};

TEST_P(ByteReadTest, NibblesInTheirOrderUnderTheirLineStates) {
  const ByteReadCase& c = GetParam();
  port.scriptStatus(STATUS, {{c.firstRead, 1}, {c.secondRead, 1}}, 0x00);
  EXPECT_EQ(c.read(link), c.expected);
  EXPECT_EQ(port.trace.text(), c.traffic(c.firstRead, c.secondRead));
}

// Reply byte: high nibble under 06h, low under the 04h after it.
uint8_t replyByte(DeviceLink& l) {
  return l.readReplyByte();
}
std::string replyTraffic(uint8_t first, uint8_t second) {
  return out(CONTROL, 0x04, 2) + out(CONTROL, 0x06) + in(STATUS, first) + out(CONTROL, 0x04, 2) +
         in(STATUS, second) + out(CONTROL, 0x05);
}

// FM byte: low nibble under 08h, high under 00h; the data register is not touched.
uint8_t fmByte(DeviceLink& l) {
  return l.fmReadStatus();
}
std::string fmTraffic(uint8_t first, uint8_t second) {
  return out(CONTROL, 0x05, 2) + out(CONTROL, 0x00, 2) + out(CONTROL, 0x08) + in(STATUS, first) +
         out(CONTROL, 0x00, 2) + in(STATUS, second) + out(CONTROL, 0x05, 2);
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
std::string blockTraffic(uint8_t first, uint8_t second) {
  return out(CONTROL, 0x04, 2) + in(STATUS, first) + out(CONTROL, 0x06, 2) + in(STATUS, second) +
         out(CONTROL, 0x05, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteReadTest,
    ::testing::Values(
        ByteReadCase{"ReplyLowBitsDropped", replyByte, replyTraffic, 0x1F, 0x2F, 0x12},
        ByteReadCase{"ReplyZeroThenF", replyByte, replyTraffic, 0x0F, 0xF0, 0x0F},
        ByteReadCase{"FmMixed", fmByte, fmTraffic, 0x12, 0x34, 0x31},
        ByteReadCase{"FmLowBitsDropped", fmByte, fmTraffic, 0xF0, 0x0F, 0x0F},
        ByteReadCase{"BlockLowBitsDropped", blockByte, blockTraffic, 0x9F, 0x3F, 0x93},
        ByteReadCase{"BlockZeroThenF", blockByte, blockTraffic, 0x0F, 0xFF, 0x0F}),
    CaseName());

}  // namespace
