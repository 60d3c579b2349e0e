// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>

// An 8-bit mono WAV file at 8 kHz (or rateHz) holding these samples. openLength: its RIFF and
// data sizes read FFFFFFFFh, as a writer still writing (a pipe) gives them.
inline std::string eightBitWav(const std::string& samples, bool openLength = false,
                               uint32_t rateHz = 8000) {
  std::string bytes;
  auto le32 = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  const uint32_t size = static_cast<uint32_t>(samples.size());
  bytes += "RIFF";
  le32(openLength ? 0xFFFFFFFF : 36 + size);
  bytes += "WAVEfmt ";
  le32(16);
  bytes.append("\x01\x00\x01\x00", 4);  // PCM, one channel
  le32(rateHz);                         // frames a second
  le32(rateHz);                         // bytes a second
  bytes.append("\x01\x00\x08\x00", 4);  // one byte a frame, 8 bits
  bytes += "data";
  le32(openLength ? 0xFFFFFFFF : size);
  return bytes + samples;
}
