// SPDX-License-Identifier: GPL-2.0-or-later
// The real parallel ports as ParallelPortIo drives them through the library: each register bit
// to and from the line the connector has for it, the registers mapped to the port whose base
// they are, the claim, and a failed read.
#include "platform/linux/parallel_port_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/case_printing.h"

namespace {

using ::operator<<;  // table cases print as their names

// One bit's row, shared by the status and control tables. The same mask picks the bit in the
// register and its line in the library's byte, so a case needs only the mask and whether the level
// flips in between.
struct ConversionCase {
  const char* name;
  uint8_t registerBit;
  bool inverted;
};

class StatusConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StatusConversionTest, EachBitAsTheRegisterShowsIt) {
  const ConversionCase& c = GetParam();
  // The line at 1 with the others at 0, and at 0 with the others at 1.
  EXPECT_EQ(statusRegisterFromLines(c.registerBit) & c.registerBit, c.inverted ? 0 : c.registerBit);
  EXPECT_EQ(statusRegisterFromLines(static_cast<uint8_t>(~c.registerBit)) & c.registerBit,
            c.inverted ? c.registerBit : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, StatusConversionTest,
    ::testing::Values(ConversionCase{"Bit0", 0x01, false}, ConversionCase{"Bit1", 0x02, false},
                      ConversionCase{"Bit2", 0x04, false}, ConversionCase{"Error", 0x08, false},
                      ConversionCase{"Select", 0x10, false},
                      ConversionCase{"PaperOut", 0x20, false}, ConversionCase{"Ack", 0x40, false},
                      ConversionCase{"Busy", 0x80, true}),
    [](const ::testing::TestParamInfo<ConversionCase>& p) { return std::string(p.param.name); });

class ControlConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Both levels are tried, so a line stuck at one level fails. For Strobe, register 0x01 must leave
// line bit 0 clear and register 0x00 must set it.
TEST_P(ControlConversionTest, EachBitReachesItsLine) {
  const ConversionCase& c = GetParam();
  const uint8_t lineOfBit = controlLinesFromRegister(c.registerBit) & c.registerBit;
  const uint8_t lineWithoutBit = controlLinesFromRegister(0x00) & c.registerBit;
  EXPECT_EQ(lineOfBit, c.inverted ? 0 : c.registerBit);
  EXPECT_EQ(lineWithoutBit, c.inverted ? c.registerBit : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, ControlConversionTest,
    ::testing::Values(ConversionCase{"Strobe", 0x01, true}, ConversionCase{"AutoFeed", 0x02, true},
                      ConversionCase{"Init", 0x04, false}, ConversionCase{"SelectIn", 0x08, true}),
    [](const ::testing::TestParamInfo<ConversionCase>& p) { return std::string(p.param.name); });

TEST(ControlConversion, BitsFourToSevenNeverReachTheLines) {
  // The counter is an int because a uint8_t would wrap from 0xF0 to 0x00 and the loop would not
  // end.
  for (int high = 0x10; high <= 0xF0; high += 0x10) {
    EXPECT_EQ(controlLinesFromRegister(static_cast<uint8_t>(high | 0x05)),
              controlLinesFromRegister(0x05));
  }
  EXPECT_EQ(controlLinesFromRegister(0x05), 0x0E) << "idle: STROBE and INIT high-level bits";
}

// The mapping of addresses to ports, over the seam to the library: ports as a fake offers them,
// with every call recorded. What the real library does (bit conventions, failures to open) is
// proven beneath it, in the kernel port tests.
class FakeLibrary final : public ParportLibrary {
 public:
  struct Port {
    Port(uint16_t base, const char* name, bool kernelListed, OpenResult result, int lines)
        : info{base, name, kernelListed}, openResult(result), statusLines(lines) {}
    PortInfo info;
    OpenResult openResult;
    // An int, so that a negative value can stand for a failed read beside the byte values.
    int statusLines;
    int opens = 0;
    // Every write is kept in order, so comparing the whole vector also catches an extra or
    // repeated write.
    std::vector<uint8_t> controlLines;
    std::vector<uint8_t> data;
  };
  // Methods index this unchecked: an index must be below portCount().
  std::vector<Port> ports;

  int portCount() const override { return static_cast<int>(ports.size()); }
  PortInfo portInfo(int index) const override { return ports[size_t(index)].info; }
  OpenResult openAndClaim(int index, int& errnoAfter) override {
    // Counted before the result is returned, so an open that fails counts too.
    ++ports[size_t(index)].opens;
    errnoAfter = 0;
    return ports[size_t(index)].openResult;
  }
  int readData(int index) override {
    return ports[size_t(index)].data.empty() ? 0 : ports[size_t(index)].data.back();
  }
  void writeData(int index, uint8_t value) override { ports[size_t(index)].data.push_back(value); }
  int readStatusLines(int index) override { return ports[size_t(index)].statusLines; }
  void writeControlLines(int index, uint8_t lines) override {
    ports[size_t(index)].controlLines.push_back(lines);
  }
};

class ParallelPortIoTest : public ::testing::Test {
 protected:
  // EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  ParallelPortIoTest() { EXPECT_EQ(pipe(errors), 0); }
  ~ParallelPortIoTest() override {
    close(errors[0]);
    if (errors[1] >= 0) close(errors[1]);
  }
  // Closes the writing end first: while it is open, read() would wait for more instead of
  // reporting the end. Call it after the last port access, as nothing can be reported through the
  // pipe afterwards.
  std::string errorText() {
    close(errors[1]);
    // Tells the destructor that this end is already closed.
    errors[1] = -1;
    std::string text;
    char bytes[512];
    ssize_t count;
    while ((count = read(errors[0], bytes, sizeof bytes)) > 0) text.append(bytes, size_t(count));
    return text;
  }
  FakeLibrary library;
  int errors[2] = {-1, -1};
};

TEST_F(ParallelPortIoTest, RegistersMapToThePortWhoseBaseTheyAre) {
  library.ports = {{0x378, "parport0", true, ParportLibrary::OpenResult::Opened, 0x58},
                   {0x278, "parport1", true, ParportLibrary::OpenResult::Opened, 0x00}};
  ParallelPortIo io(library, errors[1]);
  EXPECT_EQ(io.inByte(0x379), 0xD8) << "BUSY comes inverted";
  io.outByte(0x27A, 0x0D);
  io.outByte(0x278, 0x42);
  EXPECT_EQ(io.inByte(0x279), 0x80);
  EXPECT_EQ(library.ports[1].controlLines, std::vector<uint8_t>{0x06});
  EXPECT_EQ(library.ports[1].data, std::vector<uint8_t>{0x42});
  EXPECT_TRUE(library.ports[0].controlLines.empty());
  EXPECT_EQ(io.inByte(0x27A), 0x0D) << "control reads answer the last value written";
  EXPECT_EQ(errorText(), "");
}

TEST_F(ParallelPortIoTest, AddressWithoutAPortIsAnEmptyBus) {
  library.ports = {{0x378, "parport0", true, ParportLibrary::OpenResult::Opened, 0x00}};
  ParallelPortIo io(library, errors[1]);
  EXPECT_EQ(io.inByte(0x3BD), 0xFF);
  // 378h to 37Ah belong to the port; 37Bh is the first address past it.
  EXPECT_EQ(io.inByte(0x37B), 0xFF) << "a port spans three addresses";
  io.outByte(0x3BE, 0x0F);
  EXPECT_EQ(library.ports[0].opens, 0) << "no access reached the port at 378h";
}

TEST_F(ParallelPortIoTest, PortIsClaimedOnItsFirstAccessAndKept) {
  library.ports = {{0x3BC, "parport0", true, ParportLibrary::OpenResult::Opened, 0x00}};
  ParallelPortIo io(library, errors[1]);
  // Construction alone claims nothing; the first of the reads below does.
  EXPECT_EQ(library.ports[0].opens, 0);
  for (int i = 0; i < 100; ++i) io.inByte(0x3BD);
  EXPECT_EQ(library.ports[0].opens, 1);
}

TEST_F(ParallelPortIoTest, LibraryReadFailureReadsAsEmptyBus) {
  // Taken as a byte, -8 would be 0xF8 and read as 0x78 after the BUSY flip, so 0xFF shows the
  // failure was noticed before conversion.
  library.ports = {{0x378, "parport0", true, ParportLibrary::OpenResult::Opened, -8}};
  ParallelPortIo io(library, errors[1]);
  EXPECT_EQ(io.inByte(0x379), 0xFF);
}

}  // namespace
