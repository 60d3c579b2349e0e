// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <memory>

// The device's FM synthesizer: a cycle-accurate Yamaha OPL emulation (Nuked OPL3 from the
// AdPlug library) run in its OPL2-compatible mode, the YM3812's register layout, at the chip's
// own output rate. It knows no time: the caller writes registers and asks for frames.
class FmSynth {
 public:
  // 3.579545 MHz / 72, one output frame per chip sample.
  static constexpr double NATIVE_RATE_HZ = 3579545.0 / 72.0;

  FmSynth();
  ~FmSynth();
  FmSynth(const FmSynth&) = delete;
  FmSynth& operator=(const FmSynth&) = delete;

  void write(uint8_t index, uint8_t value);
  // Mono frames at NATIVE_RATE_HZ, full scale 32767.
  void render(int16_t* frames, size_t count);
  // True while every operator is keyed off and attenuated by 72 dB or more: until the next
  // register write the chip's output stays within a couple of LSB of zero (its own floor), and
  // its frames are given as zero without being computed. (Its free-running envelope and LFO
  // counters then stand still, which can move the next note's envelope steps by part of one
  // envelope clock.)
  bool silent() const { return silent_; }

 private:
  bool allOperatorsSilent() const;

  struct Chip;
  std::unique_ptr<Chip> chip_;
  bool silent_ = true;  // a chip just reset makes no sound
  uint32_t framesSinceCheck_ = 0;
};
