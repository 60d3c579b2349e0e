// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// What the device's ADC hears: one 8-bit unsigned sample (80h the zero line) per tick of its
// sample clock.
class SampleSource {
 public:
  virtual uint8_t nextSample() = 0;
  virtual ~SampleSource() = default;
};

// The default input: a warbling tone sweeping up and down, plainly not the built-in chime.
class WarbleSource final : public SampleSource {
 public:
  explicit WarbleSource(uint32_t sampleRateHz) : sampleRateHz_(sampleRateHz) {}
  uint8_t nextSample() override;

 private:
  uint32_t sampleRateHz_;
  uint64_t index_ = 0;
  double phase_ = 0.0;  // in turns
};
