// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// The parallel port as the Quavex uses it, values as software reads and writes them.
//
// Registers, from the port's base address:
//   +0  data     written: command bytes, FM index and value, sample bytes, FFh before a reset
//   +1  status   read only: flags and nibbles from the device
//   +2  control  written only: the line state (one of the values below, never read back)
//
// Control register (bits 4 to 7 always 0: port interrupt off, data lines driven by the host):
//   bit 3  SELECTIN   bit 2  INIT   bit 1  AUTOFD   bit 0  STROBE
//
//   value  bits     line state
//   00h    -        FM read, second nibble
//   01h    0        FM write resting state
//   03h    0,1      FM value strobe
//   04h    2        read state, bit 1 clear
//   05h    0,2      idle, the link's resting state
//   06h    1,2      read state, bit 1 set
//   07h    0,1,2    data-byte strobe (sample bytes; data bytes)
//   08h    3        FM read, first nibble
//   09h    0,3      FM index strobe
//   0Dh    0,2,3    command strobe
//   0Fh    0,1,2,3  reset state
//
// Bit 2 (INIT) is 0 only in the five FM values.
//
// Status register:
//   bit 7    BUSY    1: busy; 0: can take a command byte or an FM register write
//   bit 4    SELECT  1: ready for the next sample block of a run
//   bit 3    ERROR   1: the device has a byte for the host (reset answer, reply byte)
//   bits 7-4         one nibble of a byte the device sends; bits 3-0 of such a read are ignored
namespace port_lines {

// Register offsets from the base address.
constexpr uint16_t DATA_OFFSET = 0;
constexpr uint16_t STATUS_OFFSET = 1;
constexpr uint16_t CONTROL_OFFSET = 2;
constexpr uint16_t REGISTER_COUNT = 3;

// Control values.
constexpr uint8_t CTRL_FM_READ_HIGH = 0x00;
constexpr uint8_t CTRL_FM_REST = 0x01;
constexpr uint8_t CTRL_FM_VALUE_STROBE = 0x03;
constexpr uint8_t CTRL_READ = 0x04;
constexpr uint8_t CTRL_IDLE = 0x05;
constexpr uint8_t CTRL_READ_AUTOFD = 0x06;
constexpr uint8_t CTRL_DATA_STROBE = 0x07;
constexpr uint8_t CTRL_FM_READ_LOW = 0x08;
constexpr uint8_t CTRL_FM_INDEX_STROBE = 0x09;
constexpr uint8_t CTRL_COMMAND_STROBE = 0x0D;
constexpr uint8_t CTRL_RESET = 0x0F;

// Control bits 4 to 7 must stay clear.
constexpr uint8_t CONTROL_USED_BITS = 0x0F;
inline bool controlHasUnusedBits(uint8_t control) {
  return (control & ~CONTROL_USED_BITS) != 0;
}

// Status bits.
constexpr uint8_t STATUS_BUSY = 0x80;
constexpr uint8_t STATUS_BLOCK_READY = 0x10;
constexpr uint8_t STATUS_BYTE_READY = 0x08;

inline bool isBusy(uint8_t status) {
  return (status & STATUS_BUSY) != 0;
}
inline bool isBlockReady(uint8_t status) {
  return (status & STATUS_BLOCK_READY) != 0;
}
inline bool isByteReady(uint8_t status) {
  return (status & STATUS_BYTE_READY) != 0;
}

// A byte travels as two status reads, each carrying one nibble in bits 7 to 4.
inline uint8_t joinNibbles(uint8_t highRead, uint8_t lowRead) {
  return static_cast<uint8_t>((highRead & 0xF0) | (lowRead >> 4));
}
// The status value that shows a nibble in bits 7 to 4, with the given low flag bits.
inline uint8_t statusWithNibble(uint8_t nibble, uint8_t lowBits) {
  return static_cast<uint8_t>((nibble << 4) | (lowBits & 0x0F));
}
inline uint8_t highNibble(uint8_t byte) {
  return static_cast<uint8_t>(byte >> 4);
}
inline uint8_t lowNibble(uint8_t byte) {
  return static_cast<uint8_t>(byte & 0x0F);
}

}  // namespace port_lines
