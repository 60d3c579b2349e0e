// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// The Quavex's protocol as both ends of the cable know it: the bytes that mean something, the
// block and reply sizes, where a PC has its ports, and the FM chip's timing the host relies on.
// The program's link, the software device, the Linux host and the tests take them from here;
// the line states and status bits are in port_lines.h beside it. The sigrok decoder
// (decoders/quavex/pd.py) has the same facts under the same names, and a test holds the two
// equal.
namespace protocol {

// Command bytes the device understands.
constexpr uint8_t CMD_VERSION = 0x11;
constexpr uint8_t CMD_PLAY = 0x42;
constexpr uint8_t CMD_RECORD = 0x52;
constexpr uint8_t CMD_STOP = 0x10;
// The byte that starts a run after CMD_PLAY or CMD_RECORD. It has the identification's value,
// 5Ah; the two are distinct facts that share it.
constexpr uint8_t START_PARAM = 0x5A;

// A command byte's name, as the web page's port view and the decoder show it.
constexpr const char* commandName(uint8_t command) {
  switch (command) {
    case CMD_VERSION:
      return "version";
    case CMD_PLAY:
      return "play";
    case CMD_RECORD:
      return "record";
    case CMD_STOP:
      return "stop";
    case START_PARAM:
      return "start";
    default:
      return "unknown";
  }
}

// What the device answers a reset with.
constexpr uint8_t ID_SIGNATURE = 0x5A;
// The data lines the host holds during a reset.
constexpr uint8_t RESET_DATA = 0xFF;

// Sample bytes between two ready reports.
constexpr uint16_t BLOCK_BYTES = 256;
// The reply to CMD_VERSION: major, then minor.
constexpr uint8_t VERSION_REPLY_BYTES = 2;

// The PC's three standard parallel-port addresses, in the order the program looks at them.
constexpr uint8_t STANDARD_PORT_COUNT = 3;
inline constexpr uint16_t STANDARD_PORT_ADDRESSES[STANDARD_PORT_COUNT] = {0x378, 0x278, 0x3BC};
constexpr bool isStandardPortAddress(uint16_t address) {
  for (uint16_t standard : STANDARD_PORT_ADDRESSES) {
    if (standard == address) return true;
  }
  return false;
}

// The YM3812's clock and its busy periods after a register index and after a value, in clock
// cycles. The host polls for the second; for the first it relies on its next port accesses
// outlasting it.
constexpr uint32_t FM_CLOCK_HZ = 3579545;
constexpr uint32_t FM_INDEX_BUSY_CYCLES = 12;
constexpr uint32_t FM_VALUE_BUSY_CYCLES = 84;

}  // namespace protocol
