// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <sndfile.h>
#include <stdint.h>

#include <string>
#include <vector>

// Reads a whole sound file back as mono float frames at its own rate (the channels averaged);
// false with libsndfile's reason on failure.
inline bool readSoundFile(const std::string& path, std::vector<float>& frames, uint32_t& rateHz,
                          std::string& error) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return false;
  }
  std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                 static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  frames.clear();
  for (sf_count_t frame = 0; frame < read; ++frame) {
    float sum = 0;
    for (int channel = 0; channel < info.channels; ++channel)
      sum += interleaved[static_cast<size_t>(frame * info.channels + channel)];
    frames.push_back(sum / static_cast<float>(info.channels));
  }
  rateHz = static_cast<uint32_t>(info.samplerate);
  return true;
}
