// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sound_renderer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double NS_PER_S = 1e9;
constexpr float FULL_SCALE = 32768.0f;
constexpr float MIX_LEVEL = 0.5f;
constexpr size_t CHIP_CHUNK_FRAMES = 4096;

uint64_t framesAt(uint64_t timeNs, double rateHz) {
  return static_cast<uint64_t>(static_cast<double>(timeNs) * rateHz / NS_PER_S);
}
// The most device time a run of silent pieces goes to the sink in at once, so that a stretch
// (an hour's key wait) can be stopped between two: about 5.5 MiB of frames.
constexpr uint64_t MAX_SILENT_RUN_NS = 60000000000;
}  // namespace

void SoundSink::silence(size_t count) {
  static const int16_t zeros[4096] = {};
  while (count > 0) {
    const size_t piece = std::min(count, sizeof zeros / sizeof zeros[0]);
    write(zeros, piece);
    count -= piece;
  }
}

void FmChipRenderer::passSilentlyUntil(uint64_t timeNs) {
  frames_ = std::max(frames_, framesAt(timeNs, FmSynth::NATIVE_RATE_HZ));
}

void FmChipRenderer::renderUntil(uint64_t timeNs, FmOutput& out) {
  while (writesDone_ < writes_.size() && writes_[writesDone_].timeNs <= timeNs) {
    const FmRegisterWrite& write = writes_[writesDone_++];
    renderTo(framesAt(write.timeNs, FmSynth::NATIVE_RATE_HZ), out);
    synth_.write(write.index, write.value);
  }
  renderTo(framesAt(timeNs, FmSynth::NATIVE_RATE_HZ), out);
}

// While the synthesizer is silent its frames are not made: the stretch is told as one.
void FmChipRenderer::renderTo(uint64_t frame, FmOutput& out) {
  while (frames_ < frame) {
    if (synth_.silent()) {
      frames_ = frame;
      out.fmSilentUntil(frame);
      return;
    }
    const size_t count =
        static_cast<size_t>(std::min<uint64_t>(frame - frames_, CHIP_CHUNK_FRAMES));
    int16_t frames[CHIP_CHUNK_FRAMES];
    synth_.render(frames, count);
    out.fmFrames(frames, count);
    frames_ += count;
  }
}

SoundMixer::SoundMixer(const std::vector<TimedByte>& dacSamples, SoundSink& sink,
                       uint32_t outputRateHz)
    : dacSamples_(dacSamples),
      sink_(sink),
      outputRateHz_(outputRateHz),
      resampler_(outputRateHz_ / FmSynth::NATIVE_RATE_HZ, Resampler::Quality::Fastest) {}

SoundMixer::~SoundMixer() = default;

void SoundMixer::fmFrames(const int16_t* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) fmNative_.push_back(frames[i] / FULL_SCALE);
}

// The silent chip's zero frames skip the rate converter: the converter is flushed when the
// silence starts and starts afresh after it, and the output gets zeros for the stretch, as many
// as the converter would have made.
void SoundMixer::fmSilentUntil(uint64_t frame) {
  if (!fmNative_.empty()) convertFm(true);
  resampler_.reset();
  const uint64_t outputFrames =
      static_cast<uint64_t>(static_cast<double>(frame) * resampler_.ratio());
  if (outputFrames > fmOutFrames_) {
    fmOut_.insert(fmOut_.end(), static_cast<size_t>(outputFrames - fmOutFrames_), 0.0f);
    fmOutFrames_ = outputFrames;
  }
}

void SoundMixer::pieceEnded(uint64_t timeNs) {
  convertFm(false);
  renderDacTo(framesAt(timeNs, outputRateHz_));
  mix(false);
}

// A converter that fails gives no more FM: error() says why, and the renderers pass it on.
void SoundMixer::convertFm(bool endOfInput) {
  size_t used = 0;
  const size_t before = fmOut_.size();
  resampler_.convert(fmNative_, used, endOfInput, fmOut_);
  fmOutFrames_ += fmOut_.size() - before;
  fmNative_.erase(fmNative_.begin(), fmNative_.begin() + static_cast<long>(used));
}

void SoundMixer::renderDacTo(uint64_t outputFrame) {
  const std::vector<TimedByte>& samples = dacSamples_;
  // With no sample still to come the DAC holds its value to the end (a key wait, say): the
  // stretch at once.
  if (dacSamplesDone_ == samples.size() && dacFrames_ < outputFrame) {
    dacOut_.insert(dacOut_.end(), static_cast<size_t>(outputFrame - dacFrames_), dacLevel());
    dacFrames_ = outputFrame;
    return;
  }
  for (; dacFrames_ < outputFrame; ++dacFrames_) {
    const uint64_t frameTimeNs =
        static_cast<uint64_t>(static_cast<double>(dacFrames_) * NS_PER_S / outputRateHz_);
    while (dacSamplesDone_ < samples.size() && samples[dacSamplesDone_].timeNs <= frameTimeNs) {
      dacValue_ = samples[dacSamplesDone_++].value;
    }
    dacOut_.push_back(dacLevel());
  }
}

float SoundMixer::dacLevel() const {
  return static_cast<float>((dacValue_ - QuavexDevice::DAC_SILENCE) * 256) / FULL_SCALE;
}

void SoundMixer::mix(bool flushAll) {
  size_t count = std::min(fmOut_.size(), dacOut_.size());
  if (flushAll) {
    count = dacOut_.size();
    fmOut_.resize(std::max(fmOut_.size(), count), 0.0f);
  }
  if (count == 0) return;
  std::vector<int16_t> frames(count);
  // A frame like the one before (silence, a held DAC value) is the frame before.
  float lastFm = NAN, lastDac = NAN;
  int16_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    if (fmOut_[i] == lastFm && dacOut_[i] == lastDac) {
      frames[i] = last;
      continue;
    }
    lastFm = fmOut_[i];
    lastDac = dacOut_[i];
    const float mixed = MIX_LEVEL * lastFm + MIX_LEVEL * lastDac;
    last = static_cast<int16_t>(std::lround(std::clamp(mixed * FULL_SCALE, -32768.0f, 32767.0f)));
    frames[i] = last;
  }
  sink_.write(frames.data(), count);
  framesWritten_ += count;
  fmOut_.erase(fmOut_.begin(), fmOut_.begin() + static_cast<long>(count));
  dacOut_.erase(dacOut_.begin(), dacOut_.begin() + static_cast<long>(count));
}

void SoundMixer::silentStretch(uint64_t fromNs, uint64_t toNs, bool (*stop)(void*),
                               void* stopArgument) {
  constexpr uint64_t PIECE_NS = SoundRenderer::MAX_PIECE_NS;
  uint64_t chipFrame = framesAt(fromNs, FmSynth::NATIVE_RATE_HZ);
  for (uint64_t at = fromNs; at < toNs;) {
    if (stop != nullptr && stop(stopArgument)) return;
    // Whole pieces before the DAC's next sample is due, with a piece to spare, at once.
    const uint64_t dueNs =
        dacSamplesDone_ < dacSamples_.size() ? dacSamples_[dacSamplesDone_].timeNs : UINT64_MAX;
    const uint64_t restsUntil = dueNs > PIECE_NS ? dueNs - PIECE_NS : 0;
    const uint64_t limit = std::min({toNs, restsUntil, at + MAX_SILENT_RUN_NS});
    const uint64_t pieces = limit > at ? (limit - at) / PIECE_NS : 0;
    if (dacValue_ == QuavexDevice::DAC_SILENCE && pieces >= 2) {
      const uint64_t endNs = at + pieces * PIECE_NS;
      chipFrame = std::max(chipFrame, framesAt(endNs, FmSynth::NATIVE_RATE_HZ));
      silentTo(endNs, chipFrame);
      at = endNs;
      continue;
    }
    // One piece as the renderer makes it: the chip's silence (when it has come to a frame
    // more), then the piece's end.
    const uint64_t endNs = std::min(at + PIECE_NS, toNs);
    const uint64_t frame = framesAt(endNs, FmSynth::NATIVE_RATE_HZ);
    if (frame > chipFrame) {
      fmSilentUntil(frame);
      chipFrame = frame;
    }
    pieceEnded(endNs);
    at = endNs;
  }
}

// What fmSilentUntil(chipFrame) and pieceEnded(timeNs) make of silence, as a count: the frames
// still waiting to be mixed are mixed, padded with the silence, and the rest of the silence goes
// to the sink as such, but for the few frames by which the chip's side and the DAC's differ,
// which wait as they would.
void SoundMixer::silentTo(uint64_t timeNs, uint64_t chipFrame) {
  if (!fmNative_.empty()) convertFm(true);
  resampler_.reset();
  const uint64_t fmTarget = std::max(
      fmOutFrames_, static_cast<uint64_t>(static_cast<double>(chipFrame) * resampler_.ratio()));
  const uint64_t dacTarget = std::max(dacFrames_, framesAt(timeNs, outputRateHz_));
  uint64_t fmZeros = fmTarget - fmOutFrames_, dacZeros = dacTarget - dacFrames_;
  fmOutFrames_ = fmTarget;
  dacFrames_ = dacTarget;
  const size_t waiting = std::max(fmOut_.size(), dacOut_.size());
  const size_t fmPad = static_cast<size_t>(std::min<uint64_t>(fmZeros, waiting - fmOut_.size()));
  const size_t dacPad = static_cast<size_t>(std::min<uint64_t>(dacZeros, waiting - dacOut_.size()));
  fmOut_.insert(fmOut_.end(), fmPad, 0.0f);
  dacOut_.insert(dacOut_.end(), dacPad, dacLevel());
  fmZeros -= fmPad;
  dacZeros -= dacPad;
  mix(false);
  if (fmOut_.empty() && dacOut_.empty()) {
    const uint64_t silent = std::min(fmZeros, dacZeros);
    sink_.silence(static_cast<size_t>(silent));
    framesWritten_ += silent;
    fmZeros -= silent;
    dacZeros -= silent;
  }
  fmOut_.insert(fmOut_.end(), static_cast<size_t>(fmZeros), 0.0f);
  dacOut_.insert(dacOut_.end(), static_cast<size_t>(dacZeros), dacLevel());
  mix(false);
}

void SoundMixer::finish() {
  convertFm(true);
  mix(true);
}
