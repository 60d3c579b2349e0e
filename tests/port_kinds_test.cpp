// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "device/device_log.h"
#include "device/parallel_port.h"
#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "tests/support/case_printing.h"
#include "tests/support/simulated_run.h"
#include "tests/support/traffic.h"

namespace {

using ::operator<<;  // table cases print as their names

// A Quavex at 378h on a port of the kind, alone on a bus.
struct DeviceOnPort {
  explicit DeviceOnPort(PortKind kind) : port(device, kind, 0x378) { bus.attach(port); }
  WarbleSource input{8000};
  QuavexDevice device{QuavexSettings{}, input};
  DeviceLog log{device};
  ParallelPort port;
  VirtualBus bus;
};

// What the host reads back from a register after some traffic, on each kind of port.
struct RegisterCase {
  const char* name;
  std::string traffic;
  uint16_t reads;
  uint8_t standard;
  uint8_t readback;
  uint8_t pcie;
};

class RegisterTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterTest, ReadsWhatThePortKindGivesBack) {
  const RegisterCase& c = GetParam();
  const struct {
    PortKind kind;
    uint8_t expected;
  } kinds[] = {
      {PortKind::Standard, c.standard}, {PortKind::Readback, c.readback}, {PortKind::Pcie, c.pcie}};
  for (const auto& k : kinds) {
    DeviceOnPort run(k.kind);
    replay(run.bus, c.traffic);
    EXPECT_EQ(hex2(run.bus.inByte(c.reads)), hex2(k.expected)) << "port kind " << int(k.kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, RegisterTest,
    ::testing::Values(
        // The control register: the four line bits; the rest as each kind's latch has them.
        RegisterCase{"ControlAtPowerOn", "", CONTROL, 0x05, 0xE5, 0xC5},
        RegisterCase{"ControlLineState", out(CONTROL, 0x0D), CONTROL, 0x0D, 0xED, 0xCD},
        RegisterCase{"ControlHighBits", out(CONTROL, 0x35), CONTROL, 0x05, 0xF5, 0xF5},
        // Status bits 0 to 2 are driven by no line; the device's bits are the same on all.
        RegisterCase{"StatusIdle", out(CONTROL, 0x05), STATUS, 0x07, 0x07, 0x00},
        RegisterCase{"StatusIdentification", handshakeStart(0x378) + in(DATA, 0, 40), STATUS, 0x5F,
                     0x5F, 0x58},
        // The data register: the latch, unless a bidirectional port has the lines turned round
        // (bit 5), when it reads the lines, which the device leaves floating high.
        RegisterCase{"DataLatch", out(DATA, 0xA5), DATA, 0xA5, 0xA5, 0xA5},
        RegisterCase{"DataTurnedRound", out(DATA, 0xA5) + out(CONTROL, 0x25), DATA, 0xA5, 0xA5,
                     0xFF},
        RegisterCase{"DataWrittenWhileTurnedRound",
                     out(CONTROL, 0x25) + out(DATA, 0x3C) + out(CONTROL, 0x05), DATA, 0x3C, 0x3C,
                     0x3C}),
    CaseName());

// A byte strobed with the data lines turned round reaches the device as the floating lines.
TEST(PortKindsTest, StrobeWithTheLinesTurnedRoundCarriesFloatingLines) {
  const std::string traffic = out(CONTROL, 0x05, 2) + out(DATA, 0x01) + out(CONTROL, 0x25) +
                              out(CONTROL, 0x2D) + out(CONTROL, 0x05, 2);
  const struct {
    PortKind kind;
    uint8_t command;
  } kinds[] = {{PortKind::Standard, 0x01}, {PortKind::Pcie, 0xFF}};
  for (const auto& k : kinds) {
    DeviceOnPort run(k.kind);
    replay(run.bus, traffic);
    ASSERT_EQ(run.log.commands().size(), 1u) << int(k.kind);
    EXPECT_EQ(hex2(run.log.commands().front().value), hex2(k.command)) << int(k.kind);
  }
}

TEST(PortKindsTest, KindsAreNamed) {
  const struct {
    const char* name;
    bool known;
    PortKind kind;
  } names[] = {{"standard", true, PortKind::Standard},
               {"readback", true, PortKind::Readback},
               {"pcie", true, PortKind::Pcie},
               {"PCIE", false, PortKind::Standard},
               {"", false, PortKind::Standard}};
  for (const auto& n : names) {
    PortKind kind = PortKind::Standard;
    EXPECT_EQ(portKindNamed(n.name, kind), n.known) << n.name;
    EXPECT_EQ(kind, n.kind) << n.name;
  }
}

// The whole program on each kind of port: it writes no control bit above 3, never reads the
// control register back and drops status bits 0 to 2, so it works on every kind and the
// device sees the same run.
struct ProgramOnPortCase {
  const char* name;
  PortKind kind;
};

class ProgramOnPortTest : public ::testing::TestWithParam<ProgramOnPortCase> {};

TEST_P(ProgramOnPortTest, RunsAsOnTheStandardPort) {
  BusSetup standard;
  SimulatedRun reference(standard);
  const DeviceLog& expected = reference.logOf(reference.addDevice(0x378));
  ASSERT_EQ(reference.run(), 0);

  BusSetup setup;
  setup.portKind = GetParam().kind;
  SimulatedRun run(setup);
  const QuavexDevice& device = run.addDevice(0x378);
  const DeviceLog& deviceLog = run.logOf(device);
  EXPECT_EQ(run.run(), 0);
  EXPECT_EQ(run.console.stdoutText, reference.console.stdoutText);
  EXPECT_NE(run.console.stdoutText.find("Quavex detected at 378h!"), std::string::npos);
  EXPECT_EQ(run.console.screenText, reference.console.screenText);
  EXPECT_EQ(device.violationCount(), 0u);
  EXPECT_EQ(run.bus.accessCount(), reference.bus.accessCount());
  EXPECT_EQ(deviceLog.fmWrites().size(), expected.fmWrites().size());
  EXPECT_EQ(deviceLog.samplesPlayed(), expected.samplesPlayed());
  EXPECT_EQ(deviceLog.samplesRecorded(), expected.samplesRecorded());
  ASSERT_EQ(deviceLog.commands().size(), expected.commands().size());
  for (size_t i = 0; i < deviceLog.commands().size(); ++i)
    EXPECT_EQ(deviceLog.commands()[i].value, expected.commands()[i].value) << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProgramOnPortTest,
                         ::testing::Values(ProgramOnPortCase{"Readback", PortKind::Readback},
                                           ProgramOnPortCase{"Pcie", PortKind::Pcie}),
                         CaseName());

}  // namespace
