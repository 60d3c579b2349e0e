// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "device/quavex_device.h"
#include "device/violations.h"
#include "protocol/port_lines.h"

// The kinds of PC parallel port a user meets. They differ in what the host reads back, never in
// the lines the device sees for the values the program writes.
enum class PortKind : uint8_t {
  // The port the program is written for: output only; the control register reads back its four
  // line bits; status bits 0 to 2, which no line drives, read 1.
  Standard,
  // A port whose control register reads back as written, bits 5 to 7 reading 1 (a guess at the
  // usual motherboard port); output only; undriven status bits read 1.
  Readback,
  // A PCIe card's: bidirectional (control bit 5 turns the data lines round, so that the host
  // reads what the peripheral drives); the control register reads back bits 0 to 5 as written
  // and bits 6 and 7 as 1; undriven status bits read 0 (a guess at such a card's chip).
  Pcie,
};
// "standard", "readback", "pcie": the names a user gives them.
bool portKindNamed(const char* name, PortKind& kind);

// A PC's parallel port with the Quavex on it: the three registers the host reads and writes,
// their latches, and the lines between the port and the device. The device sees only the lines:
// the data lines and the four control lines the port drives, and the five status lines it drives
// back. What the host reads from a register, the port says.
class ParallelPort {
 public:
  // The port answers at its base address (the card's, as its jumpers or the board set it) and
  // the two after it.
  ParallelPort(QuavexDevice& device, PortKind kind, uint16_t basePort)
      : device_(device),
        basePort_(basePort),
        unplugAfterAccess_(device.unplugAfterAccess()),
        shortWayUnplugAfter_(unplugAfterAccess_),
        bidirectional_(kind == PortKind::Pcie),
        undrivenBits_(kind == PortKind::Pcie ? 0x00 : UNDRIVEN_STATUS_BITS),
        controlReadMask_(controlReadMaskFor(kind)),
        controlReadSet_(
            kind == PortKind::Standard ? 0x00 : static_cast<uint8_t>(~controlReadMaskFor(kind))),
        controlRead_(static_cast<uint8_t>(port_lines::CTRL_IDLE | controlReadSet_)) {}

  uint16_t basePort() const { return basePort_; }
  const QuavexDevice& device() const { return device_; }

  // offset 0 data, 1 status, 2 control. A read of the status register has effects on the device
  // (it can grant a sample block or move a byte's nibble handshake on).
  uint8_t read(uint16_t offset, BusCycle cycle) {
    if (offset == port_lines::DATA_OFFSET) return dataRead_;
    if (offset == port_lines::CONTROL_OFFSET) return controlRead_;
    return statusRegister(device_.statusLines(cycle));
  }
  // The status register with these lines.
  uint8_t statusRegister(uint8_t lines) const {
    return static_cast<uint8_t>(lines | undrivenBits_);
  }
  void write(uint16_t offset, uint8_t value, BusCycle cycle) {
    if (!writeShortWay(offset, value, cycle)) writeAfterShortWay(offset, value, cycle);
  }
  // Makes the write when it changes nothing that depends on time (the data latch while the port
  // drives the data lines, a repeat of the control value, anything once the device is
  // unplugged: a guess that its port goes with it and keeps its latches); false when it needs
  // the long way. While the lines are watched, only a repeat of the control value the watch has
  // seen last: every write that can change the lines goes on to writeAfterShortWay.
  bool writeShortWay(uint16_t offset, uint8_t value, BusCycle cycle) {
    // The repeated control value first: it is most of the writes.
    if (offset == port_lines::CONTROL_OFFSET && value == repeatableControl_) return true;
    if (cycle.number > shortWayUnplugAfter_) return true;
    if (offset == port_lines::DATA_OFFSET && dataShortWay_) {
      data_ = dataRead_ = value;
      return true;
    }
    return false;
  }
  // A write writeShortWay did not make: the short way the watch of the lines left out, if it
  // is one, else the long way.
  void writeAfterShortWay(uint16_t offset, uint8_t value, BusCycle cycle) {
    if (!linesWatched_ || !writeWatchedShortWay(offset, value, cycle)) {
      writeLongWay(offset, value, cycle);
    }
  }
  // Every other write: the device catches up with the access and takes the lines.
  [[gnu::noinline]] void writeLongWay(uint16_t offset, uint8_t value, BusCycle cycle);
  // Whether the port's lines are watched (status: told of every status read the device works
  // out), from the next access on: the short ways then leave every write that can change a
  // line to writeAfterShortWay, whose caller shows it, and a status read they answer reads as
  // the one before. Nothing the device sees changes.
  void watchLines(StatusReads* status) {
    linesWatched_ = status != nullptr;
    repeatableControl_ = linesWatched_ ? NO_REPEATABLE_CONTROL : deviceRepeatableControl_;
    shortWayUnplugAfter_ = linesWatched_ ? UINT64_MAX : unplugAfterAccess_;
    dataShortWay_ = dataDriven_ && !linesWatched_;
    device_.watchStatusReads(status);
  }

  void advanceTo(uint64_t timeNs) { device_.advanceTo(timeNs); }
  uint64_t quietAtNs() const { return device_.quietAtNs(); }

 private:
  // Status bits 0 to 2: no line of the connector drives them.
  static constexpr uint8_t UNDRIVEN_STATUS_BITS = 0x07;
  // Control bit 5 on a bidirectional port: the data lines are the peripheral's to drive.
  static constexpr uint8_t CONTROL_DATA_INPUT = 0x20;
  // The data lines when nobody drives them (the Quavex never does): pulled high.
  static constexpr uint8_t FLOATING_DATA = 0xFF;
  static constexpr uint16_t NO_REPEATABLE_CONTROL = 0x100;
  // The short way's writes that a watch of the lines leaves out: made as that way makes them.
  // The watch sees each (its caller shows it), so that a repeat of it is left out no more.
  [[gnu::noinline]] bool writeWatchedShortWay(uint16_t offset, uint8_t value, BusCycle cycle);
  static constexpr uint8_t controlReadMaskFor(PortKind kind) {
    return kind == PortKind::Standard   ? port_lines::CONTROL_USED_BITS
           : kind == PortKind::Readback ? 0x1F
                                        : 0x3F;
  }

  QuavexDevice& device_;
  uint16_t basePort_;
  const uint64_t unplugAfterAccess_;  // the device's, kept here for the short way
  uint64_t shortWayUnplugAfter_;      // the same, or never while the lines are watched
  const bool bidirectional_;
  const uint8_t undrivenBits_;
  const uint8_t controlReadMask_;
  const uint8_t controlReadSet_;
  // The data latch, and what a read of the data register gives: the latch while the port drives
  // the lines, the lines themselves when turned round.
  uint8_t data_ = 0x00;
  uint8_t dataRead_ = 0x00;
  bool dataDriven_ = true;
  bool dataShortWay_ = true;  // dataDriven_, while the lines are not watched
  bool linesWatched_ = false;
  uint8_t controlRead_;
  // The control value whose repeat changes nothing (the host writes most line states twice, to
  // hold them for two accesses); 100h (no byte) while the value last written was one the device
  // or the port objects to, so that every such write is counted.
  uint16_t deviceRepeatableControl_ = port_lines::CTRL_IDLE;
  // The repeat the short way makes: the same, but while the lines are watched only once the
  // watch has seen the value, and after the device is unplugged the value written last.
  uint16_t repeatableControl_ = port_lines::CTRL_IDLE;
};
