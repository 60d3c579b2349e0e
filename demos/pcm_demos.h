// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "core/console.h"
#include "demos/sound_buffer.h"
#include "link/device_link.h"

// Plays the first playLength bytes of the buffer in blocks, waiting for the device after each.
void runPlaybackDemo(DeviceLink& link, Console& console, const SoundBuffer& buffer);
// After a key, records recordLength bytes into the buffer and plays them back.
void runRecordDemo(DeviceLink& link, Console& console, SoundBuffer& buffer);
