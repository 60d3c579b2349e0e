// SPDX-License-Identifier: GPL-2.0-or-later
#include "demos/sound_buffer.h"

void loadBuiltInClip(SoundBuffer& buffer) {
  for (uint16_t i = 0; i < SAMPLE_CAPACITY; ++i) {
    // Indexes 0 to 7464 take the clip; 7465 to 18728 become zero, wiping any earlier recording.
    buffer.samples[i] = i < BUILTIN_CLIP_LENGTH ? BUILTIN_CLIP[i] : 0x00;
  }
  buffer.playLength = BUILTIN_CLIP_LENGTH;
  buffer.recordLength = SAMPLE_CAPACITY;
}
