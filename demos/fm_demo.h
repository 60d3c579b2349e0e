// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/console.h"
#include "link/device_link.h"

// A note word: low byte F-number bits 0-7 (register A0h); high byte the B0h value with key-on
// clear (bits 4-2 block, bits 1-0 F-number bits 8-9).
constexpr uint8_t FM_SCALE_LENGTH = 12;
extern const uint16_t FM_SCALE[FM_SCALE_LENGTH];

struct FmRegisterValue {
  uint8_t index;
  uint8_t value;
};

// Operator 1 of channel 0 sounding straight to the output: multiple 15, sustained, loudest,
// instant attack, release rate 6, sine. The first four entries go before the note's F-number,
// the last two after it.
constexpr uint8_t FM_PATCH_LENGTH = 6;
constexpr uint8_t FM_PATCH_BEFORE_FREQUENCY = 4;
extern const FmRegisterValue FM_PATCH[FM_PATCH_LENGTH];

constexpr uint8_t FM_FREQUENCY_LOW = 0xA0;
constexpr uint8_t FM_KEY_BLOCK_FREQUENCY = 0xB0;
constexpr uint8_t FM_KEY_ON = 0x20;

void runFmDemo(DeviceLink& link, Console& console);
void playFmNote(DeviceLink& link, uint16_t noteWord);
