// SPDX-License-Identifier: GPL-2.0-or-later
#include "demos/fm_demo.h"

namespace {
constexpr char MSG_FM_DEMO[] = "\r\nFM demo...$";
}

// Block 3, F-numbers rising by about a semitone each.
const uint16_t FM_SCALE[FM_SCALE_LENGTH] = {
    0x0D56, 0x0D6B, 0x0D80, 0x0D97, 0x0DB0, 0x0DC9, 0x0DE4, 0x0E01, 0x0E20, 0x0E40, 0x0E63, 0x0E87,
};

const FmRegisterValue FM_PATCH[FM_PATCH_LENGTH] = {
    {0x20, 0x2F},  // no AM, no vibrato, sustained, no KSR, multiple 15
    {0x40, 0x00},  // key scale level 0, total level 0
    {0x60, 0xF0},  // attack 15, decay 0
    {0x80, 0x06},  // sustain level 0, release 6
    {0xC0, 0x01},  // feedback 0, additive connection
    {0xE0, 0x00},  // sine
};

void runFmDemo(DeviceLink& link, Console& console) {
  console.writeText(MSG_FM_DEMO);
  link.fmReadStatus();
  for (uint8_t note = 0; note < FM_SCALE_LENGTH; ++note) playFmNote(link, FM_SCALE[note]);
}

// The patch goes in again before every note, in the table's order with the frequency's low byte
// at its place among them: the order the reference traces hold.
// Key-off follows key-on at once, so each note is heard as its release during the pause.
void playFmNote(DeviceLink& link, uint16_t noteWord) {
  const uint8_t frequencyLow = static_cast<uint8_t>(noteWord & 0xFF);
  const uint8_t blockAndFrequencyHigh = static_cast<uint8_t>(noteWord >> 8);
  for (uint8_t i = 0; i < FM_PATCH_LENGTH; ++i) {
    if (i == FM_PATCH_BEFORE_FREQUENCY) link.fmWrite(FM_FREQUENCY_LOW, frequencyLow);
    link.fmWrite(FM_PATCH[i].index, FM_PATCH[i].value);
  }
  link.fmWrite(FM_KEY_BLOCK_FREQUENCY, static_cast<uint8_t>(blockAndFrequencyHigh | FM_KEY_ON));
  link.fmWrite(FM_KEY_BLOCK_FREQUENCY, blockAndFrequencyHigh);
  link.pause();
}
