// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/sample_source.h"

#include <math.h>

namespace {
constexpr int SINE_STEPS = 4096;
constexpr double TWO_PI = 6.283185307179586;

// One period of a sine, for a cheap oscillator.
const float* sineTable() {
  static float table[SINE_STEPS];
  static bool filled = false;
  if (!filled) {
    for (int i = 0; i < SINE_STEPS; ++i)
      table[i] = static_cast<float>(sin(TWO_PI * i / SINE_STEPS));
    filled = true;
  }
  return table;
}

float sineOfTurns(double turns) {
  const double fraction = turns - floor(turns);
  return sineTable()[static_cast<int>(fraction * SINE_STEPS) % SINE_STEPS];
}
}  // namespace

void WarbleSource::fillBatch() {
  for (uint8_t& sample : batch_) {
    const double t = static_cast<double>(index_++) / sampleRateHz_;
    // 400 to 1,200 Hz and back, six times a second.
    const double frequencyHz = 800.0 + 400.0 * sineOfTurns(6.0 * t);
    phase_ += frequencyHz / sampleRateHz_;
    phase_ -= floor(phase_);
    sample = static_cast<uint8_t>(lround(0x80 + 90.0 * sineOfTurns(phase_)));
  }
  next_ = 0;
}
