// SPDX-License-Identifier: GPL-2.0-or-later
#include "demos/pcm_demos.h"

namespace {
constexpr char MSG_PLAYBACK_DEMO[] = "\r\nPCM playback demo...$";
constexpr char MSG_RECORD_PROMPT[] = "\r\nPCM Record demo. Type a key to start...$";
constexpr char MSG_NOW_RECORDING[] = "\r\nNow recording...$";

uint16_t takeBlock(uint16_t& remaining) {
  const uint16_t count = remaining >= DeviceLink::BLOCK_SIZE ? DeviceLink::BLOCK_SIZE : remaining;
  remaining = static_cast<uint16_t>(remaining - count);
  return count;
}
}  // namespace

// The device is ready for the next block only once it has room for it, so the wait follows
// every block, the last included, and the stop goes out only after the last block was taken.
void runPlaybackDemo(DeviceLink& link, Console& console, const SoundBuffer& buffer) {
  console.writeText(MSG_PLAYBACK_DEMO);
  link.sendCommand(CMD_PLAY);
  link.sendCommand(START_PARAM);
  const uint8_t* position = buffer.samples;
  uint16_t remaining = buffer.playLength;
  do {
    link.writeBlock(position, takeBlock(remaining));
    link.waitBlockReady();
  } while (remaining != 0);
  link.sendCommand(CMD_STOP);
}

// In recording the device reports ready once a block has been captured, so the wait comes
// before every block.
void runRecordDemo(DeviceLink& link, Console& console, SoundBuffer& buffer) {
  console.writeText(MSG_RECORD_PROMPT);
  console.waitKey();
  console.writeText(MSG_NOW_RECORDING);
  link.sendCommand(CMD_RECORD);
  link.sendCommand(START_PARAM);
  uint8_t* position = buffer.samples;
  uint16_t remaining = buffer.recordLength;
  do {
    const uint16_t count = takeBlock(remaining);
    link.waitBlockReady();
    link.readBlock(position, count);
  } while (remaining != 0);
  link.sendCommand(CMD_STOP);
  buffer.playLength = buffer.recordLength;
  runPlaybackDemo(link, console, buffer);
}
