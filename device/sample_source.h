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
// Worked out a batch ahead: one sample a tick, a tick every hundred or so port accesses, finds
// the tone's code and table cold each time.
class WarbleSource final : public SampleSource {
 public:
  explicit WarbleSource(uint32_t sampleRateHz) : sampleRateHz_(sampleRateHz) {}
  uint8_t nextSample() override {
    if (next_ == BATCH) fillBatch();
    return batch_[next_++];
  }

 private:
  static constexpr uint32_t BATCH = 256;
  void fillBatch();
  uint32_t sampleRateHz_;
  uint64_t index_ = 0;
  double phase_ = 0.0;  // in turns
  uint32_t next_ = BATCH;
  uint8_t batch_[BATCH] = {};
};
