/*
 * Renders the FM and DAC logs into one 16-bit stream, a piece at a time. In each piece the FM
 * writes are replayed into the synthesizer, its frames pass from fmNative_ through the rate
 * converter to fmOut_, the DAC values are held into dacOut_, and mix sends on the length that both
 * queues have. Positions are frame counts from the start of the run, so pieces join without gaps.
 * A time already reached renders nothing, and finish comes last because it ends the converter's
 * input.
 */
#include "device/sound_renderer.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr double NS_PER_S = 1e9;
constexpr float FULL_SCALE = 32768.0f;
constexpr float MIX_LEVEL = 0.5f;
constexpr uint64_t MAX_PIECE_NS = 250000000;

// Rounds down from the absolute time, so that rounding does not add up over the pieces: 1,000,000
// ns at 48,000 Hz is 48 frames.
uint64_t framesAt(uint64_t timeNs, double rateHz) {
  return static_cast<uint64_t>(static_cast<double>(timeNs) * rateHz / NS_PER_S);
}
}  // namespace

struct SoundRenderer::Resampler {
  SRC_STATE* state = nullptr;
  double ratio = 1.0;
};

SoundRenderer::SoundRenderer(const std::vector<FmRegisterWrite>& fmWrites,
                             const std::vector<TimedByte>& dacSamples, SoundSink& sink,
                             uint32_t outputRateHz, Parts parts)
    : fmWrites_(fmWrites),
      dacSamples_(dacSamples),
      sink_(sink),
      outputRateHz_(outputRateHz),
      fmLevel_(parts == Parts::DacOnly ? 0.0f : MIX_LEVEL),
      dacLevel_(parts == Parts::FmOnly ? 0.0f : MIX_LEVEL),
      resampler_(std::make_unique<Resampler>()) {
  int error = 0;
  resampler_->state = src_new(SRC_SINC_FASTEST, 1, &error);
  resampler_->ratio = outputRateHz_ / FmSynth::NATIVE_RATE_HZ;
}

SoundRenderer::~SoundRenderer() {
  if (resampler_->state != nullptr) src_delete(resampler_->state);
}

// While the synthesizer is silent its zero frames skip the rate converter: the converter is
// flushed when the silence starts and starts afresh after it, and the output gets zeros for
// the stretch, as many as the converter would have made.
void SoundRenderer::renderFmTo(uint64_t fmFrame) {
  while (fmFrames_ < fmFrame) {
    if (synth_.silent()) {
      // Frames still queued go first, with the converter's tail, so that the zeros below follow
      // the sound.
      if (!fmNative_.empty()) convertFm(true);
      // Once told of the end of its input, the converter needs a reset before it takes a new
      // stream.
      src_reset(resampler_->state);
      fmFrames_ = fmFrame;
      // Counted from the start of the run, not of this stretch, which keeps the FM frames level
      // with the DAC's.
      const uint64_t outputFrames =
          static_cast<uint64_t>(static_cast<double>(fmFrames_) * resampler_->ratio);
      if (outputFrames > fmOutFrames_) {
        fmOut_.insert(fmOut_.end(), static_cast<size_t>(outputFrames - fmOutFrames_), 0.0f);
        fmOutFrames_ = outputFrames;
      }
      return;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(fmFrame - fmFrames_, 4096));
    int16_t frames[4096];
    synth_.render(frames, count);
    for (size_t i = 0; i < count; ++i) fmNative_.push_back(frames[i] / FULL_SCALE);
    fmFrames_ += count;
  }
}

void SoundRenderer::convertFm(bool endOfInput) {
  if (resampler_->state == nullptr) return;
  // A working buffer with 64 frames to spare; the loop empties it into fmOut_ after each call and
  // goes round again if input or tail is left.
  std::vector<float> converted(
      static_cast<size_t>(static_cast<double>(fmNative_.size()) * resampler_->ratio) + 64);
  size_t used = 0;
  for (;;) {
    SRC_DATA data = {};
    data.data_in = fmNative_.data() + used;
    data.input_frames = static_cast<long>(fmNative_.size() - used);
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = resampler_->ratio;
    data.end_of_input = endOfInput ? 1 : 0;
    if (src_process(resampler_->state, &data) != 0) break;
    used += static_cast<size_t>(data.input_frames_used);
    fmOut_.insert(fmOut_.end(), converted.begin(), converted.begin() + data.output_frames_gen);
    fmOutFrames_ += static_cast<uint64_t>(data.output_frames_gen);
    // At the end of input the converter goes on giving its tail until it has nothing left.
    const bool stalled = data.input_frames_used == 0 && data.output_frames_gen == 0;
    if (stalled || (!endOfInput && used == fmNative_.size())) break;
  }
  // Input the converter did not take stays queued for the next call.
  fmNative_.erase(fmNative_.begin(), fmNative_.begin() + static_cast<long>(used));
}

void SoundRenderer::renderDacTo(uint64_t outputFrame) {
  const std::vector<TimedByte>& samples = dacSamples_;
  for (; dacFrames_ < outputFrame; ++dacFrames_) {
    const uint64_t frameTimeNs =
        static_cast<uint64_t>(static_cast<double>(dacFrames_) * NS_PER_S / outputRateHz_);
    // The latest sample due by the frame's time wins, so of several within one frame only the last
    // is heard. At 48,000 Hz frame 48 is at 1,000,000 ns and takes a sample stamped exactly then.
    while (dacSamplesDone_ < samples.size() && samples[dacSamplesDone_].timeNs <= frameTimeNs) {
      dacValue_ = samples[dacSamplesDone_++].value;
    }
    // 80h gives 0, 00h gives -1.0 and FFh gives 127 * 256 / 32768, about 0.992.
    dacOut_.push_back(static_cast<float>((dacValue_ - QuavexDevice::DAC_SILENCE) * 256) /
                      FULL_SCALE);
  }
}

void SoundRenderer::mix(bool flushAll) {
  // The converter holds frames back, so the queues can differ in length; the surplus of either
  // waits for the next piece.
  size_t count = std::min(fmOut_.size(), dacOut_.size());
  if (flushAll) {
    // At the end the DAC sets the length: a shorter FM queue is padded with zeros, and FM frames
    // beyond it are not written.
    count = dacOut_.size();
    fmOut_.resize(std::max(fmOut_.size(), count), 0.0f);
  }
  if (count == 0) return;
  std::vector<int16_t> frames(count);
  for (size_t i = 0; i < count; ++i) {
    const float mixed = fmLevel_ * fmOut_[i] + dacLevel_ * dacOut_[i];
    frames[i] =
        static_cast<int16_t>(std::lround(std::clamp(mixed * FULL_SCALE, -32768.0f, 32767.0f)));
  }
  sink_.write(frames.data(), count);
  framesWritten_ += count;
  fmOut_.erase(fmOut_.begin(), fmOut_.begin() + static_cast<long>(count));
  dacOut_.erase(dacOut_.begin(), dacOut_.begin() + static_cast<long>(count));
}

void SoundRenderer::renderUntil(uint64_t timeNs) {
  // A long stretch (a long key wait, the tail) goes in pieces, so that what waits to be mixed
  // stays small however long the stretch.
  while (renderedToNs_ < timeNs) {
    renderedToNs_ = std::min(timeNs, renderedToNs_ + MAX_PIECE_NS);
    renderPieceUntil(renderedToNs_);
  }
}

void SoundRenderer::renderPieceUntil(uint64_t timeNs) {
  const std::vector<FmRegisterWrite>& writes = fmWrites_;
  while (fmWritesDone_ < writes.size() && writes[fmWritesDone_].timeNs <= timeNs) {
    const FmRegisterWrite& write = writes[fmWritesDone_++];
    // The frames before a write must be made with the old register values; writes that fall in the
    // same frame make none between them.
    renderFmTo(framesAt(write.timeNs, FmSynth::NATIVE_RATE_HZ));
    synth_.write(write.index, write.value);
  }
  renderFmTo(framesAt(timeNs, FmSynth::NATIVE_RATE_HZ));
  convertFm(false);
  renderDacTo(framesAt(timeNs, outputRateHz_));
  mix(false);
}

void SoundRenderer::finish() {
  convertFm(true);
  mix(true);
}
