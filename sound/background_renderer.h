// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "device/quavex_device.h"
#include "sound/sound_renderer.h"

// Renders a device's sound while the run goes on, on two threads of its own: one runs the FM
// chip, the other converts, mixes in the DAC and writes the sink. At each renderUntil, and at
// each FM register write the device takes while this renderer lives, the caller's thread hands
// over the FM writes and DAC samples the device told of since the last time. The pieces, and every
// step within them, are those a SoundRenderer on the caller's thread would make, so the sound is
// the same, byte for byte, however the threads are scheduled. The sink is written by the
// mixing thread only, until finish() returns.
//
// cutShort, when given, is asked between pieces: once it has said yes, rendering goes on for a
// grace of CUT_SHORT_GRACE and then what is still waiting is dropped, so that finish() returns
// soon with the sound made so far (a run told to stop while an hour's key wait is still being
// rendered), and a run stopped anywhere else still gets its few seconds of sound.
class BackgroundSoundRenderer final : public RunRenderer, private DeviceEvents {
 public:
  BackgroundSoundRenderer(QuavexDevice& device, SoundSink& sink, bool (*cutShort)() = nullptr);
  ~BackgroundSoundRenderer();
  BackgroundSoundRenderer(const BackgroundSoundRenderer&) = delete;
  BackgroundSoundRenderer& operator=(const BackgroundSoundRenderer&) = delete;

  static constexpr std::chrono::milliseconds CUT_SHORT_GRACE{25};

  void renderUntil(uint64_t timeNs) override;
  // Waits for everything handed over to be rendered, then flushes.
  void finish() override;
  std::string error() const override { return finished_ ? mixer_.error() : std::string(); }

 private:
  // The FM part is the costly one: it is handed over write by write.
  void fmRegisterWritten(const FmRegisterWrite& write) override {
    told_.fmWrites.push_back(write);
    renderUntil(write.timeNs);
  }
  void samplePlayed(const TimedByte& sample) override { told_.dacSamples.push_back(sample); }
  // Items handed from one thread to the next, in order; put() waits while `capacity` are
  // waiting to be taken.
  template <typename Item>
  class Handover {
   public:
    explicit Handover(size_t capacity) : capacity_(capacity) {}
    void put(Item item) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return items_.size() < capacity_; });
        items_.push_back(std::move(item));
      }
      ready_.notify_one();
    }
    // False once closed and empty.
    bool take(Item& item) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
      }
      room_.notify_one();
      return true;
    }
    void close() {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
      }
      ready_.notify_one();
    }

   private:
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Item> items_;
    bool closed_ = false;
  };

  // What the device told of up to a time, for the chip's thread.
  struct LogExcerpt {
    std::vector<FmRegisterWrite> fmWrites;
    std::vector<TimedByte> dacSamples;
    uint64_t untilNs = 0;
  };
  // One piece of the chip's output, and the DAC samples handed over since the piece before, for
  // the mixer.
  struct PieceForMixer final : FmOutput {
    void fmFrames(const int16_t* data, size_t count) override {
      frames.insert(frames.end(), data, data + count);
    }
    void fmSilentUntil(uint64_t frame) override { silences.emplace_back(frames.size(), frame); }
    // Gives the mixer what the chip gave, in the same order.
    void replay(FmOutput& out) const;

    std::vector<TimedByte> dacSamples;
    std::vector<int16_t> frames;
    std::vector<std::pair<size_t, uint64_t>> silences;  // after this many frames, silent until
    uint64_t endNs = 0;
    // A stretch from this device time to endNs in which the chip stays silent, made by the mixer
    // in the pieces the chip would have sent (SoundMixer::silentStretch): one hand-over for it.
    bool silentStretch = false;
    uint64_t fromNs = 0;
  };

  void runChip();
  void runMixer();
  void stopThreads();

  bool cuttingShort();

  QuavexDevice& device_;
  bool (*cutShort_)();
  std::atomic<int64_t> cutShortSeenNs_{0};  // steady clock; 0 while cutShort_ says no
  // The caller's thread's: what the device told of since the last hand-over.
  LogExcerpt told_;
  // Each thread's own part of what the device told, until its chip or mixer has taken it.
  std::vector<FmRegisterWrite> fmWrites_;
  std::vector<TimedByte> dacSamples_;
  FmChipRenderer chip_;
  SoundMixer mixer_;
  // The chip's thread's: how far it has rendered, and the DAC samples for its next piece.
  uint64_t renderedToNs_ = 0;
  std::vector<TimedByte> dacSamplesForNextPiece_;
  // What the device told of comes in as few hand-overs as the run has steps and FM writes; the
  // chip's pieces, up to a quarter of a second each, wait for the mixer at most 8 s ahead, so
  // that a long key wait's silence does not pile up.
  Handover<LogExcerpt> logExcerpts_{SIZE_MAX};
  Handover<PieceForMixer> piecesForMixer_{32};
  bool finished_ = false;
  std::thread chipThread_;
  std::thread mixerThread_;
};
