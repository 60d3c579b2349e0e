// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "device/quavex_device.h"
#include "sound/fm_synth.h"
#include "sound/resampler.h"

// Where the rendered sound goes: mono 16-bit frames at the renderer's output rate.
class SoundSink {
 public:
  virtual void write(const int16_t* frames, size_t count) = 0;
  // As many frames of silence (zeros): a sink that can writes them as such.
  virtual void silence(size_t count);

 protected:
  ~SoundSink() = default;
};

// Makes the sound of a run as it goes: everything up to a device time, then the end.
class RunRenderer {
 public:
  // Renders everything up to the device time; later calls go on from there.
  virtual void renderUntil(uint64_t timeNs) = 0;
  // Flushes what is still held; the sink gets nothing more.
  virtual void finish() = 0;
  // Why the sound could not be made in full (the rate converter failed), or empty; after
  // finish.
  virtual std::string error() const = 0;
  virtual ~RunRenderer() = default;
};

// What the FM chip makes, in order: frames at its own rate, or a stretch in which it is silent.
class FmOutput {
 public:
  virtual void fmFrames(const int16_t* frames, size_t count) = 0;
  // The chip is silent from where it was up to this frame (at its own rate).
  virtual void fmSilentUntil(uint64_t frame) = 0;

 protected:
  ~FmOutput() = default;
};

// The FM chip driven by the device's register writes: it is brought up to the time of each write
// before the write changes it.
class FmChipRenderer {
 public:
  // writes: in time order; the log may grow between two calls.
  explicit FmChipRenderer(const std::vector<FmRegisterWrite>& writes) : writes_(writes) {}
  // Everything up to the device time; later calls go on from there.
  void renderUntil(uint64_t timeNs, FmOutput& out);
  // Whether the chip stays silent up to the device time: silent now, with no write before then.
  bool silentThrough(uint64_t timeNs) const {
    return synth_.silent() &&
           (writesDone_ == writes_.size() || writes_[writesDone_].timeNs > timeNs);
  }
  // Up to the device time, when silentThrough it, telling nobody: the mixer is told the stretch
  // as silent in the pieces it makes (SoundMixer::silentStretch).
  void passSilentlyUntil(uint64_t timeNs);
  // The writes taken from the log so far; the log's owner may drop them from its front.
  size_t writesDone() const { return writesDone_; }
  void writesDropped(size_t count) { writesDone_ -= count; }

 private:
  void renderTo(uint64_t frame, FmOutput& out);

  const std::vector<FmRegisterWrite>& writes_;
  FmSynth synth_;
  size_t writesDone_ = 0;
  uint64_t frames_ = 0;  // at the chip's rate
};

// The rest of the sound: the chip's frames converted to the output rate, the PCM DAC holding
// each sample it played until the next tick (80h being silence), the two mixed at half level
// each (which cannot clip), and the sink.
class SoundMixer final : public FmOutput {
 public:
  // dacSamples: in time order; the log may grow between two calls.
  SoundMixer(const std::vector<TimedByte>& dacSamples, SoundSink& sink, uint32_t outputRateHz);
  ~SoundMixer();
  SoundMixer(const SoundMixer&) = delete;
  SoundMixer& operator=(const SoundMixer&) = delete;

  void fmFrames(const int16_t* frames, size_t count) override;
  void fmSilentUntil(uint64_t frame) override;
  // The FM is given up to this device time: what can be mixed goes to the sink.
  void pieceEnded(uint64_t timeNs);
  // A stretch of device time in which the chip is silent, as the renderer's pieces from fromNs
  // on would give it (each piece's silence, then its end). Where the DAC rests on silence for
  // whole pieces, those go to the sink at once as silence, mixing and converting nothing.
  // stop, when given, is asked before each piece or run of pieces: once it says yes the rest of
  // the stretch is dropped.
  void silentStretch(uint64_t fromNs, uint64_t toNs, bool (*stop)(void*) = nullptr,
                     void* stopArgument = nullptr);
  // Flushes what the rate converter still holds.
  void finish();

  uint64_t framesWritten() const { return framesWritten_; }
  uint32_t outputRateHz() const { return outputRateHz_; }
  // The DAC samples taken from the log so far; the log's owner may drop them from its front.
  size_t samplesDone() const { return dacSamplesDone_; }
  void samplesDropped(size_t count) { dacSamplesDone_ -= count; }
  // The rate converter's reason when it failed, or empty.
  const std::string& error() const { return resampler_.error(); }

 private:
  void convertFm(bool endOfInput);
  void renderDacTo(uint64_t outputFrame);
  // The DAC's value as a level of full scale.
  float dacLevel() const;
  void mix(bool flushAll);
  // Up to the device time and the chip's frame at it at once, the chip and the DAC silent over
  // it (the DAC at rest, no sample of it due); the mixer's queues hold only what they held.
  void silentTo(uint64_t timeNs, uint64_t chipFrame);

  const std::vector<TimedByte>& dacSamples_;
  SoundSink& sink_;
  uint32_t outputRateHz_;
  Resampler resampler_;
  size_t dacSamplesDone_ = 0;
  uint64_t fmOutFrames_ = 0;  // FM at the output rate, made so far
  uint64_t dacFrames_ = 0;    // at the output rate
  uint8_t dacValue_ = QuavexDevice::DAC_SILENCE;
  std::vector<float> fmNative_;  // waiting for the rate converter
  std::vector<float> fmOut_;     // at the output rate, waiting for the DAC to be mixed in
  std::vector<float> dacOut_;
  uint64_t framesWritten_ = 0;
};

// Drops from the front of a renderer's own log what the chip or the mixer has taken from it.
inline void dropTaken(std::vector<FmRegisterWrite>& writes, FmChipRenderer& chip) {
  writes.erase(writes.begin(), writes.begin() + static_cast<long>(chip.writesDone()));
  chip.writesDropped(chip.writesDone());
}
inline void dropTaken(std::vector<TimedByte>& samples, SoundMixer& mixer) {
  samples.erase(samples.begin(), samples.begin() + static_cast<long>(mixer.samplesDone()));
  mixer.samplesDropped(mixer.samplesDone());
}

// The Quavex's analogue output, made from what the device did: the FM chip and the mixer, in
// pieces of at most a quarter of a second of device time.
class SoundRenderer final : public RunRenderer, private DeviceEvents {
 public:
  static constexpr uint32_t OUTPUT_RATE_HZ = 48000;

  // Follows the device from now on: it is told of each FM register write and each sample the
  // DAC puts out as the device makes them, and keeps them only until they are rendered. The
  // device must outlive the renderer.
  SoundRenderer(QuavexDevice& device, SoundSink& sink, uint32_t outputRateHz = OUTPUT_RATE_HZ)
      : device_(&device), chip_(fmWrites_), mixer_(dacSamples_, sink, outputRateHz) {
    device.subscribe(*this);
  }
  // From a log of the device's FM register writes and DAC samples, in time order, that may
  // grow between two calls (a finished run's, say).
  SoundRenderer(const std::vector<FmRegisterWrite>& fmWrites,
                const std::vector<TimedByte>& dacSamples, SoundSink& sink,
                uint32_t outputRateHz = OUTPUT_RATE_HZ)
      : chip_(fmWrites), mixer_(dacSamples, sink, outputRateHz) {}
  ~SoundRenderer() override {
    if (device_ != nullptr) device_->unsubscribe(*this);
  }
  SoundRenderer(const SoundRenderer&) = delete;
  SoundRenderer& operator=(const SoundRenderer&) = delete;

  void renderUntil(uint64_t timeNs) override {
    if (timeNs > renderedToNs_ && chip_.silentThrough(timeNs)) {
      chip_.passSilentlyUntil(timeNs);
      mixer_.silentStretch(renderedToNs_, timeNs);
      renderedToNs_ = timeNs;
    }
    inPieces(renderedToNs_, timeNs, [this](uint64_t pieceEndNs) {
      chip_.renderUntil(pieceEndNs, mixer_);
      mixer_.pieceEnded(pieceEndNs);
    });
    if (device_ != nullptr) dropRendered();
  }
  void finish() override { mixer_.finish(); }
  std::string error() const override { return mixer_.error(); }

  uint64_t framesWritten() const { return mixer_.framesWritten(); }
  uint32_t outputRateHz() const { return mixer_.outputRateHz(); }

  // A long stretch (a long key wait, the tail) goes in pieces, so that what waits to be mixed
  // stays small however long the stretch. Calls piece(end) for each piece from renderedToNs on,
  // which it moves to timeNs.
  static constexpr uint64_t MAX_PIECE_NS = 250000000;
  template <typename Piece>
  static void inPieces(uint64_t& renderedToNs, uint64_t timeNs, Piece piece) {
    while (renderedToNs < timeNs) {
      renderedToNs = renderedToNs + MAX_PIECE_NS < timeNs ? renderedToNs + MAX_PIECE_NS : timeNs;
      piece(renderedToNs);
    }
  }

 private:
  void fmRegisterWritten(const FmRegisterWrite& write) override { fmWrites_.push_back(write); }
  void samplePlayed(const TimedByte& sample) override { dacSamples_.push_back(sample); }
  // What the chip and the mixer have taken from what the device told.
  void dropRendered() {
    dropTaken(fmWrites_, chip_);
    dropTaken(dacSamples_, mixer_);
  }

  QuavexDevice* device_ = nullptr;  // the one followed, or null for a log
  std::vector<FmRegisterWrite> fmWrites_;
  std::vector<TimedByte> dacSamples_;
  FmChipRenderer chip_;
  SoundMixer mixer_;
  uint64_t renderedToNs_ = 0;
};
