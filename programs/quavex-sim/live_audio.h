// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>

#include "device/sample_source.h"
#include "sound/sound_renderer.h"

// The sound card through SDL2: SDL's audio drivers include headless ones (SDL_AUDIODRIVER=dummy,
// or disk with SDL_DISKAUDIOFILE and SDL_DISKAUDIOFILEIN), so both directions can be tested
// without a card.
class LiveAudioOut final : public SoundSink {
 public:
  ~LiveAudioOut();
  // False with the reason when there is no sound card to play through. The card is open but
  // silent until start(): the run queues its first sound before the card plays any.
  bool open(uint32_t rateHz, std::string& why);
  void start();
  bool started() const { return started_; }
  void write(const int16_t* frames, size_t count) override;
  // Sound queued and not yet played.
  uint64_t queuedNs() const;
  // Starts the card if it is not yet, then waits until the queued sound has played, for at
  // most as long as it lasts and a little more, or until `abandoned` says to stop waiting.
  void drain(bool (*abandoned)());

 private:
  uint32_t device_ = 0;
  uint32_t rateHz_ = 0;
  bool started_ = false;
};

// The device's input from the sound card's capture side, at the device's sample rate.
class MicrophoneSource final : public SampleSource {
 public:
  ~MicrophoneSource();
  bool open(uint32_t sampleRateHz, std::string& why);
  uint8_t nextSample() override;

 private:
  uint32_t device_ = 0;
  uint8_t buffer_[4096] = {};
  size_t bufferUsed_ = 0;
  size_t bufferNext_ = 0;
  uint64_t lastCallMs_ = 0;
};
