// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/fm_synth.h"

#include <cmath>

extern "C" {
#include <adplug/nukedopl.h>
}

struct FmSynth::Chip {
  opl3_chip state;
};

FmSynth::FmSynth() : chip_(std::make_unique<Chip>()) {
  OPL3_Reset(&chip_->state, static_cast<Bit32u>(std::lround(NATIVE_RATE_HZ)));
}

FmSynth::~FmSynth() = default;

namespace {
constexpr int SLOTS = 36;
// Attenuation in steps of 0.1875 dB. From 72 dB down an operator at full output (about 4,096)
// contributes under one LSB: the chip is as good as silent.
constexpr Bit16s INAUDIBLE_ATTENUATION = 0x180;
// How often the operators are looked at for silence.
constexpr uint32_t SILENCE_CHECK_FRAMES = 256;
}  // namespace

void FmSynth::write(uint8_t index, uint8_t value) {
  OPL3_WriteReg(&chip_->state, index, value);
  silent_ = false;
  framesSinceCheck_ = 0;
}

bool FmSynth::allOperatorsSilent() const {
  for (int i = 0; i < SLOTS; ++i) {
    const opl3_slot& slot = chip_->state.slot[i];
    if (slot.key != 0 || slot.eg_rout < INAUDIBLE_ATTENUATION) return false;
  }
  return true;
}

void FmSynth::render(int16_t* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (silent_) {
      frames[i] = 0;
      continue;
    }
    Bit16s stereo[2];
    OPL3_Generate(&chip_->state, stereo);
    // In OPL2 mode both outputs carry every channel.
    frames[i] = stereo[0];
    if (++framesSinceCheck_ == SILENCE_CHECK_FRAMES) {
      framesSinceCheck_ = 0;
      silent_ = allOperatorsSilent();
    }
  }
}
