#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "device/quavex_device.h"
#include "device/sound_renderer.h"

// Renders a device's sound on a thread of its own while the run goes on. At each renderUntil the
// caller's thread hands over what the device logged since the last one; the sound thread renders
// it in the same pieces a renderer on the caller's thread would, so the sound is the same, byte
// for byte, however the two threads are scheduled. The sink is written by the sound thread only,
// until finish() returns.
class BackgroundSoundRenderer final : public SoundMaking {
 public:
  BackgroundSoundRenderer(const QuavexDevice& device, SoundSink& sink);
  ~BackgroundSoundRenderer();
  BackgroundSoundRenderer(const BackgroundSoundRenderer&) = delete;
  BackgroundSoundRenderer& operator=(const BackgroundSoundRenderer&) = delete;

  void renderUntil(uint64_t timeNs) override;
  // Waits for everything handed over to be rendered, then flushes.
  void finish() override;

 private:
  struct Piece {
    std::vector<FmRegisterWrite> fmWrites;
    std::vector<TimedByte> dacSamples;
    uint64_t untilNs;
  };
  void renderPieces();
  void stopThread();

  const QuavexDevice& device_;
  size_t fmWritesHanded_ = 0;
  size_t dacSamplesHanded_ = 0;
  // The sound thread's own copy of the device's log.
  std::vector<FmRegisterWrite> fmWrites_;
  std::vector<TimedByte> dacSamples_;
  SoundRenderer renderer_;
  std::mutex mutex_;
  std::condition_variable handedOver_;
  std::deque<Piece> pieces_;
  bool ending_ = false;
  bool finished_ = false;
  std::thread thread_;
};
