// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/console.h"
#include "core/port_io.h"
#include "protocol/port_lines.h"
#include "protocol/protocol.h"

// Command bytes the device understands.
using protocol::CMD_PLAY;
using protocol::CMD_RECORD;
using protocol::CMD_STOP;
using protocol::CMD_VERSION;
using protocol::START_PARAM;

// The one link to the Quavex. Every exchange with the device goes through it; it keeps no copy of
// anything it sent, so what lies between two operations is held by the port and the device.
// There is no clock: every wait is a count of port accesses.
class DeviceLink {
 public:
  // Register offsets from basePort.
  static constexpr uint16_t DATA_REG = port_lines::DATA_OFFSET;
  static constexpr uint16_t STATUS_REG = port_lines::STATUS_OFFSET;
  static constexpr uint16_t CONTROL_REG = port_lines::CONTROL_OFFSET;

  static constexpr uint8_t CTRL_IDLE = port_lines::CTRL_IDLE;
  static constexpr uint32_t POLL_LIMIT = 65536;
  static constexpr uint32_t PAUSE_READS = 131072;
  static constexpr uint8_t ID_SIGNATURE = protocol::ID_SIGNATURE;
  static constexpr uint8_t NO_ANSWER = 0xFF;
  static constexpr uint16_t BLOCK_SIZE = protocol::BLOCK_BYTES;

  // A device that stays busy after this many repairs in a row for one byte is taken as lost.
  static constexpr uint8_t MAX_RECOVERIES = 3;
  // Ready tests after one sample block before the device is taken as lost: over 12 s even at
  // 1 us per port access, some 200 times the 64 ms a 256-byte block lasts at 4 kHz.
  static constexpr uint32_t BLOCK_READY_LIMIT = 64 * POLL_LIMIT;

  DeviceLink(PortIo& io, Console& console) : io_(io), console_(console) {}

  uint16_t basePort = 0x378;

  // Registers, line states and reset handshake.
  void pause();
  uint8_t resetHandshake();

  // Commands and replies.
  void sendCommand(uint8_t command);
  void sendDataByte(uint8_t byte);
  bool replyReady();
  bool waitReply();
  uint8_t readReplyByte();
  bool blockReady();
  // Repeats blockReady until the device reports ready; a device that never does is lost.
  void waitBlockReady();

  // Sample blocks. The position advances past the block.
  void writeBlock(const uint8_t*& position, uint16_t count);
  void readBlock(uint8_t*& position, uint16_t count);

  // FM register access.
  void fmWrite(uint8_t index, uint8_t value);
  uint8_t fmReadStatus();

 private:
  uint8_t readStatus(uint16_t base) { return io_.inByte(static_cast<uint16_t>(base + STATUS_REG)); }
  void writeData(uint16_t base, uint8_t value) {
    io_.outByte(static_cast<uint16_t>(base + DATA_REG), value);
  }
  void writeControl(uint16_t base, uint8_t value, uint8_t times = 1);
  // Polls until the busy bit reads 0; false when it stayed 1 for the whole poll.
  bool waitNotBusy(uint16_t base);
  void sendByteWithStrobe(uint8_t byte, uint8_t strobe);
  // Waits until the device can take an FM register write, repairing the link as needed;
  // returns the base address the write goes to.
  uint16_t waitFmReady();
  // One more repair of a device that stayed busy, or the end of the run once the repairs for
  // this byte are used up.
  void recoverOrGiveUp(uint8_t& recoveriesMade);
  [[noreturn]] void deviceLost();

  PortIo& io_;
  Console& console_;
};
