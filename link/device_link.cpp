// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/device_link.h"

using namespace port_lines;

namespace {
using protocol::RESET_DATA;
constexpr uint8_t RESET_WRITES = 16;
// Most line states are written twice in a row, a few once. The link has no clock: the second
// write holds the state for one more port access, a wait of one access time, before the next
// step. After an FM register index the two rest writes are part of the four accesses that
// outlast the chip's busy time, which the device checks; elsewhere the device takes the repeat
// as no change (a guess: it gave the lines time to settle through a long cable), and the
// program keeps the pattern access for access, as the whole-run traces pin it.
constexpr uint8_t HELD_WRITES = 2;
// Written when the device is given up: the demo headings end without a line end.
constexpr char MSG_DEVICE_LOST[] = "\r\nQuavex lost: the device stopped answering.\r\n$";
constexpr uint8_t EXIT_DEVICE_LOST = 1;
}  // namespace

// Where the build is for speed the repeats are straight code wherever the count is known (a
// loop of two costs a count and a branch an access); the DOS program, built for size, keeps
// the loop.
#ifdef __OPTIMIZE_SIZE__
#define REPEATS_UNROLLED
#else
#define REPEATS_UNROLLED _Pragma("GCC unroll 16")
#endif

void DeviceLink::writeControl(uint16_t base, uint8_t value, uint8_t times) {
  REPEATS_UNROLLED
  for (uint8_t i = 0; i < times; ++i) io_.outByte(static_cast<uint16_t>(base + CONTROL_REG), value);
}

void DeviceLink::pause() {
  const uint16_t base = basePort;
  for (uint32_t i = 0; i < PAUSE_READS; ++i) io_.inByte(static_cast<uint16_t>(base + DATA_REG));
}

uint8_t DeviceLink::resetHandshake() {
  const uint16_t base = basePort;
  writeData(base, RESET_DATA);
  writeControl(base, CTRL_RESET, RESET_WRITES);
  writeControl(base, CTRL_IDLE, RESET_WRITES);
  writeControl(base, CTRL_READ, HELD_WRITES);
  uint8_t first = 0;
  bool answered = false;
  for (uint32_t reads = 0; reads < POLL_LIMIT && !answered; ++reads) {
    first = readStatus(base);
    answered = isByteReady(first);
  }
  if (!answered) return NO_ANSWER;
  writeControl(base, CTRL_READ_AUTOFD);
  const uint8_t second = readStatus(base);
  writeControl(base, CTRL_READ, HELD_WRITES);
  writeControl(base, CTRL_IDLE, HELD_WRITES);
  return joinNibbles(first, second);
}

bool DeviceLink::waitNotBusy(uint16_t base) {
  for (uint32_t reads = 0; reads < POLL_LIMIT; ++reads) {
    if (!isBusy(readStatus(base))) return true;
  }
  return false;
}

void DeviceLink::deviceLost() {
  console_.writeText(MSG_DEVICE_LOST);
  console_.exitProgram(EXIT_DEVICE_LOST);
  __builtin_unreachable();  // exitProgram does not return, through the interface too
}

void DeviceLink::recoverOrGiveUp(uint8_t& recoveriesMade) {
  if (recoveriesMade == MAX_RECOVERIES) deviceLost();
  ++recoveriesMade;
  resetHandshake();
}

void DeviceLink::sendByteWithStrobe(uint8_t byte, uint8_t strobe) {
  uint8_t recoveriesMade = 0;
  for (;;) {
    const uint16_t base = basePort;
    writeControl(base, CTRL_IDLE, HELD_WRITES);
    writeData(base, byte);
    if (waitNotBusy(base)) {
      writeControl(base, strobe);
      writeControl(base, CTRL_IDLE, HELD_WRITES);
      return;
    }
    recoverOrGiveUp(recoveriesMade);
  }
}

void DeviceLink::sendCommand(uint8_t command) {
  sendByteWithStrobe(command, CTRL_COMMAND_STROBE);
}

void DeviceLink::sendDataByte(uint8_t byte) {
  sendByteWithStrobe(byte, CTRL_DATA_STROBE);
}

bool DeviceLink::replyReady() {
  const uint16_t base = basePort;
  writeControl(base, CTRL_READ, HELD_WRITES);
  return isByteReady(readStatus(base));
}

// A wait that repeats a poll has the poll's accesses in its own loop (flatten): in the DOS
// program a call per poll would store a return address each time, the slowest thing an
// emulated PC does (a real one barely notices). Elsewhere the ports stay calls through the
// interface. The accesses are the same either way.
__attribute__((flatten)) bool DeviceLink::waitReply() {
  for (uint32_t tests = 0; tests < POLL_LIMIT; ++tests) {
    if (replyReady()) return true;
  }
  return false;
}

uint8_t DeviceLink::readReplyByte() {
  const uint16_t base = basePort;
  writeControl(base, CTRL_READ, HELD_WRITES);
  writeControl(base, CTRL_READ_AUTOFD);
  const uint8_t high = readStatus(base);
  writeControl(base, CTRL_READ, HELD_WRITES);
  const uint8_t low = readStatus(base);
  writeControl(base, CTRL_IDLE);
  return joinNibbles(high, low);
}

bool DeviceLink::blockReady() {
  const uint16_t base = basePort;
  writeControl(base, CTRL_IDLE, HELD_WRITES);
  return isBlockReady(readStatus(base));
}

__attribute__((flatten)) void DeviceLink::waitBlockReady() {
  for (uint32_t tests = 0; tests < BLOCK_READY_LIMIT; ++tests) {
    if (blockReady()) return;
  }
  deviceLost();
}

// The blocks' positions advance in a local and are handed back once at the end: the
// caller's pointer is memory the compiler would otherwise write at every byte.
void DeviceLink::writeBlock(const uint8_t*& position, uint16_t count) {
  const uint16_t base = basePort;
  const uint8_t* next = position;
  writeControl(base, CTRL_IDLE);
  for (const uint8_t* const end = next + count; next != end;) {
    writeData(base, *next++);
    writeControl(base, CTRL_DATA_STROBE);
    writeControl(base, CTRL_IDLE, HELD_WRITES);
  }
  position = next;
}

void DeviceLink::readBlock(uint8_t*& position, uint16_t count) {
  const uint16_t base = basePort;
  uint8_t* next = position;
  for (uint8_t* const end = next + count; next != end;) {
    writeControl(base, CTRL_READ, HELD_WRITES);
    const uint8_t high = readStatus(base);
    writeControl(base, CTRL_READ_AUTOFD, HELD_WRITES);
    const uint8_t low = readStatus(base);
    *next++ = joinNibbles(high, low);
  }
  position = next;
  writeControl(base, CTRL_IDLE, HELD_WRITES);
}

uint16_t DeviceLink::waitFmReady() {
  uint8_t recoveriesMade = 0;
  for (;;) {
    const uint16_t base = basePort;
    writeControl(base, CTRL_FM_REST, HELD_WRITES);
    if (waitNotBusy(base)) return base;
    recoverOrGiveUp(recoveriesMade);
  }
}

// Nothing is waited for between the index and the value: the chip's short busy time after an
// index is outlasted by the four port accesses in between.
void DeviceLink::fmWrite(uint8_t index, uint8_t value) {
  const uint16_t base = waitFmReady();
  writeData(base, index);
  writeControl(base, CTRL_FM_INDEX_STROBE);
  writeControl(base, CTRL_FM_REST, HELD_WRITES);
  writeData(base, value);
  writeControl(base, CTRL_FM_VALUE_STROBE);
  writeControl(base, CTRL_FM_REST, HELD_WRITES);
  writeControl(base, CTRL_IDLE);
}

uint8_t DeviceLink::fmReadStatus() {
  const uint16_t base = basePort;
  writeControl(base, CTRL_IDLE, HELD_WRITES);
  writeControl(base, CTRL_FM_READ_HIGH, HELD_WRITES);
  writeControl(base, CTRL_FM_READ_LOW);
  const uint8_t low = readStatus(base);
  writeControl(base, CTRL_FM_READ_HIGH, HELD_WRITES);
  const uint8_t high = readStatus(base);
  writeControl(base, CTRL_IDLE, HELD_WRITES);
  return joinNibbles(high, low);
}
