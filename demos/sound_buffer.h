// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

constexpr uint16_t SAMPLE_CAPACITY = 18729;
constexpr uint16_t BUILTIN_CLIP_LENGTH = 7465;

// The built-in clip: 8-bit unsigned PCM centred on 80h, ending on the zero line.
extern const uint8_t BUILTIN_CLIP[BUILTIN_CLIP_LENGTH];

// The one sample area of the program: playback sends from its first byte, recording fills it
// from its first byte.
struct SoundBuffer {
  uint8_t samples[SAMPLE_CAPACITY];
  uint16_t playLength;
  uint16_t recordLength;
};

// Puts the buffer in its starting state: the clip, then zero bytes, clip length to play.
void loadBuiltInClip(SoundBuffer& buffer);
