// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "demos/fm_demo.h"
#include "tests/support/link_fixture.h"
#include "tests/support/simulated_run.h"

namespace {

// One status poll covers the whole write: it comes before the index, and the value follows without
// a second one. The two 01h writes and the data write between the strobes are all the time the
// chip gets to take the index.
TEST_F(LinkTest, FmWriteReadyAtOnce) {
  port.scriptStatus(STATUS, {}, 0x00);
  link.fmWrite(0xA0, 0x56);
  EXPECT_EQ(port.trace.text(),
            folded(out(CONTROL, 0x01, 2) + in(STATUS, 0x00) + out(DATA, 0xA0) + out(CONTROL, 0x09) +
                   out(CONTROL, 0x01, 2) + out(DATA, 0x56) + out(CONTROL, 0x03) +
                   out(CONTROL, 0x01, 2) + out(CONTROL, 0x05)));
}

// A poll is 65536 reads. Here the first 65535 are busy and the last is not, which still counts as
// ready. Run 3, right after the poll, is the index itself, so no reset came in between.
TEST_F(LinkTest, FmWriteBusyUntilTheLastReadOfThePollNeedsNoRecovery) {
  port.scriptStatus(STATUS, {{0x80, 65535}}, 0x00);
  link.fmWrite(0x20, 0x2F);
  EXPECT_EQ(port.trace.text(0, 3),
            out(CONTROL, 0x01, 2) + in(STATUS, 0x80, 65535) + in(STATUS, 0x00));
  EXPECT_EQ(port.trace.runs()[3].access.value, 0x20);
}

TEST_F(LinkTest, FmWriteBusyForAWholePollRecoversWithTheSameIndexAndValue) {
  // The handshake finds no answer (status 00h): its result makes no difference.
  port.scriptStatus(STATUS, {{0x80, 65536}}, 0x00);
  link.fmWrite(0xB0, 0x2D);
  // The retry starts over from the first 01h and sends the index again. Nothing had been strobed
  // before the poll ran out, so the chip sees one complete write.
  EXPECT_EQ(port.trace.text(),
            folded(out(CONTROL, 0x01, 2) + in(STATUS, 0x80, 65536) + handshakeStart(DATA) +
                   in(STATUS, 0x00, 65536) + out(CONTROL, 0x01, 2) + in(STATUS, 0x00) +
                   out(DATA, 0xB0) + out(CONTROL, 0x09) + out(CONTROL, 0x01, 2) + out(DATA, 0x2D) +
                   out(CONTROL, 0x03) + out(CONTROL, 0x01, 2) + out(CONTROL, 0x05)));
}

// The FM register writes in a trace, as the device takes them: index on 09h, value on 03h.
std::vector<std::pair<uint8_t, uint8_t>> fmWritesIn(const AccessTrace& trace) {
  // Keeps the last byte put on the data lines and gives it a meaning only at a strobe: A0h then
  // 09h sets the index, 56h then 03h adds {A0h, 56h}. The FFh of a reset meets neither strobe, so
  // a recovery adds no pair.
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  uint8_t data = 0, index = 0;
  for (const AccessRun& run : trace.runs()) {
    if (!run.access.isWrite) continue;
    if (run.access.port == DATA) data = run.access.value;
    if (run.access.port != CONTROL) continue;
    if (run.access.value == 0x09) index = data;
    if (run.access.value == 0x03) writes.push_back({index, data});
  }
  return writes;
}

// The twelve notes: A0h value, B0h at key-on, B0h at key-off.
const uint8_t NOTES[12][3] = {
    {0x56, 0x2D, 0x0D}, {0x6B, 0x2D, 0x0D}, {0x80, 0x2D, 0x0D}, {0x97, 0x2D, 0x0D},
    {0xB0, 0x2D, 0x0D}, {0xC9, 0x2D, 0x0D}, {0xE4, 0x2D, 0x0D}, {0x01, 0x2E, 0x0E},
    {0x20, 0x2E, 0x0E}, {0x40, 0x2E, 0x0E}, {0x63, 0x2E, 0x0E}, {0x87, 0x2E, 0x0E},
};

// Nine writes a note, 108 in all. The patch registers are written again for each note, ahead of
// the key-on. The key-off value is the key-on value with bit 5 cleared, 2Dh to 0Dh, so the pitch
// bits stay as they were.
std::vector<std::pair<uint8_t, uint8_t>> expectedScale() {
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  for (const auto& note : NOTES) {
    writes.insert(writes.end(), {{0x20, 0x2F},
                                 {0x40, 0x00},
                                 {0x60, 0xF0},
                                 {0x80, 0x06},
                                 {0xA0, note[0]},
                                 {0xC0, 0x01},
                                 {0xE0, 0x00},
                                 {0xB0, note[1]},
                                 {0xB0, note[2]}});
  }
  return writes;
}

TEST_F(LinkTest, FmDemoReadsOnceThenPlaysTwelveNotesEachWithItsPause) {
  port.scriptStatus(STATUS, {}, 0x00);
  runFmDemo(link, console);
  EXPECT_EQ(console.stdoutText, "\r\nFM demo...");
  EXPECT_EQ(fmWritesIn(port.trace), expectedScale());
  // One FM read first; one pause (131,072 data reads) after each note.
  EXPECT_EQ(port.trace.text(0, 5), out(CONTROL, 0x05, 2) + out(CONTROL, 0x00, 2) +
                                       out(CONTROL, 0x08) + in(STATUS, 0x00) +
                                       out(CONTROL, 0x00, 2));
  int pauses = 0;
  // The trace joins equal accesses that follow each other, so a whole pause is one run and
  // counting runs counts pauses. A data read of any other length fails the count check.
  for (const AccessRun& run : port.trace.runs()) {
    if (!run.access.isWrite && run.access.port == DATA) {
      EXPECT_EQ(run.count, 131072u);
      ++pauses;
    }
  }
  EXPECT_EQ(pauses, 12);
  EXPECT_EQ(port.trace.runs().back().access.port, DATA) << "the demo ends with a pause";
}

// The busy stretch uses up exactly one poll, and the status is 00h from then on, so the handshake
// goes unanswered and the retry succeeds. The list must match the undisturbed one, with no write
// missing or doubled.
TEST_F(LinkTest, RecoveryInTheFirstWriteOfNoteTwoLeavesTheNoteIntact) {
  // Status reads before note 2: the FM read (2) and note 1's nine busy polls (1 each).
  port.scriptStatus(STATUS, {{0x00, 11}, {0x80, 65536}}, 0x00);
  runFmDemo(link, console);
  EXPECT_EQ(fmWritesIn(port.trace), expectedScale());
  int handshakes = 0;
  for (const AccessRun& run : port.trace.runs()) {
    // No index or value of the scale is FFh, so a write of FFh to the data port can only be a
    // reset.
    handshakes += run.access.isWrite && run.access.port == DATA && run.access.value == 0xFF;
  }
  EXPECT_EQ(handshakes, 1);
}

TEST(FmDemoOnTheDevice, ProgramsOnlyOperatorOneOfChannelZero) {
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(0x378);
  const DeviceLog& deviceLog = run.logOf(device);
  DeviceLink link(run.bus, run.console);
  runFmDemo(link, run.console);
  // Taken from the device's log and not from the trace: the device drops a value strobed while the
  // chip is busy, so an equal list also shows that the link's accesses are slow enough.
  std::vector<std::pair<uint8_t, uint8_t>> taken;
  for (const FmRegisterWrite& w : deviceLog.fmWrites()) taken.push_back({w.index, w.value});
  EXPECT_EQ(taken, expectedScale());
  EXPECT_EQ(device.violationCount(), 0u);
  // Channel 0 ends keyed off on the last note, with the patch in place.
  EXPECT_EQ(device.fmRegisters()[0xB0], 0x0E);
  EXPECT_EQ(device.fmRegisters()[0xA0], 0x87);
  // On an OPL chip the second operator of channel 0 has its registers three above the first's, 23h
  // beside 20h. They must still be zero.
  for (int untouched : {0x23, 0x43, 0x63, 0x83, 0xE3}) {
    EXPECT_EQ(device.fmRegisters()[untouched], 0x00);
  }
}

}  // namespace
