#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "device/fm_synth.h"
#include "device/quavex_device.h"

// Where the rendered sound goes: mono 16-bit frames at the renderer's output rate.
class SoundSink {
 public:
  virtual void write(const int16_t* frames, size_t count) = 0;

 protected:
  ~SoundSink() = default;
};

// Makes the sound of a run as it goes: everything up to a device time, then the end.
class SoundMaking {
 public:
  // Renders everything up to the device time; later calls go on from there.
  virtual void renderUntil(uint64_t timeNs) = 0;
  // Flushes what is still held; the sink gets nothing more.
  virtual void finish() = 0;
  virtual ~SoundMaking() = default;
};

// The Quavex's analogue output, made from what the device did: its FM register writes drive the
// synthesizer at their device times (the synthesizer is brought up to the time of each write
// before the write changes it), and the PCM DAC holds each sample it played until the next
// tick, 80h being silence. The two are mixed at half level each, which cannot clip.
class SoundRenderer final : public SoundMaking {
 public:
  static constexpr uint32_t OUTPUT_RATE_HZ = 48000;

  // What goes into the mix: both, or one alone (to hear or check a part by itself).
  enum class Parts : uint8_t { FmAndDac, FmOnly, DacOnly };

  SoundRenderer(const QuavexDevice& device, SoundSink& sink, uint32_t outputRateHz = OUTPUT_RATE_HZ,
                Parts parts = Parts::FmAndDac)
      : SoundRenderer(device.fmWrites(), device.dacSamples(), sink, outputRateHz, parts) {}
  // From a log of the device's FM register writes and DAC samples, in time order, that may
  // grow between two calls.
  SoundRenderer(const std::vector<FmRegisterWrite>& fmWrites,
                const std::vector<TimedByte>& dacSamples, SoundSink& sink,
                uint32_t outputRateHz = OUTPUT_RATE_HZ, Parts parts = Parts::FmAndDac);
  ~SoundRenderer();
  SoundRenderer(const SoundRenderer&) = delete;
  SoundRenderer& operator=(const SoundRenderer&) = delete;

  void renderUntil(uint64_t timeNs) override;
  // Flushes what the rate converter still holds.
  void finish() override;

  uint64_t framesWritten() const { return framesWritten_; }
  uint32_t outputRateHz() const { return outputRateHz_; }

 private:
  void renderPieceUntil(uint64_t timeNs);
  void renderFmTo(uint64_t fmFrame);
  void convertFm(bool endOfInput);
  void renderDacTo(uint64_t outputFrame);
  void mix(bool flushAll);

  const std::vector<FmRegisterWrite>& fmWrites_;
  const std::vector<TimedByte>& dacSamples_;
  SoundSink& sink_;
  uint32_t outputRateHz_;
  float fmLevel_;
  float dacLevel_;
  FmSynth synth_;
  struct Resampler;
  std::unique_ptr<Resampler> resampler_;
  size_t fmWritesDone_ = 0;
  size_t dacSamplesDone_ = 0;
  uint64_t fmFrames_ = 0;     // at the synthesizer's rate
  uint64_t fmOutFrames_ = 0;  // FM at the output rate, made so far
  uint64_t dacFrames_ = 0;    // at the output rate
  uint8_t dacValue_ = QuavexDevice::DAC_SILENCE;
  std::vector<float> fmNative_;  // waiting for the rate converter
  std::vector<float> fmOut_;     // at the output rate, waiting for the DAC to be mixed in
  std::vector<float> dacOut_;
  uint64_t framesWritten_ = 0;
  uint64_t renderedToNs_ = 0;
};
