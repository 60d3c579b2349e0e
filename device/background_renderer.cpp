/*
 * Renders sound on a second thread from copies of the device's log. The caller's renderUntil
 * queues what was logged since its last call, and renderPieces appends that to the thread's own
 * log and renders it. Calling finish joins the thread before flushing.
 */
#include "device/background_renderer.h"

// thread_ is declared last, so the queue, the flags and renderer_ exist before renderPieces
// starts.
BackgroundSoundRenderer::BackgroundSoundRenderer(const QuavexDevice& device, SoundSink& sink)
    : device_(device),
      renderer_(fmWrites_, dacSamples_, sink),
      thread_(&BackgroundSoundRenderer::renderPieces, this) {}

BackgroundSoundRenderer::~BackgroundSoundRenderer() {
  stopThread();
}

void BackgroundSoundRenderer::renderUntil(uint64_t timeNs) {
  if (finished_) return;
  const std::vector<FmRegisterWrite>& writes = device_.fmWrites();
  const std::vector<TimedByte>& samples = device_.dacSamples();
  // With 10 writes logged and 6 already handed over, the piece copies indexes 6 to 9.
  Piece piece{{writes.begin() + static_cast<long>(fmWritesHanded_), writes.end()},
              {samples.begin() + static_cast<long>(dacSamplesHanded_), samples.end()},
              timeNs};
  fmWritesHanded_ = writes.size();
  dacSamplesHanded_ = samples.size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.push_back(std::move(piece));
  }
  handedOver_.notify_one();
}

void BackgroundSoundRenderer::renderPieces() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      handedOver_.wait(lock, [this] { return !pieces_.empty() || ending_; });
      // Ending takes effect only once the queue is empty, so pieces already handed over are still
      // rendered.
      if (pieces_.empty()) return;
      piece = std::move(pieces_.front());
      pieces_.pop_front();
    }
    fmWrites_.insert(fmWrites_.end(), piece.fmWrites.begin(), piece.fmWrites.end());
    dacSamples_.insert(dacSamples_.end(), piece.dacSamples.begin(), piece.dacSamples.end());
    renderer_.renderUntil(piece.untilNs);
  }
}

void BackgroundSoundRenderer::stopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  handedOver_.notify_one();
  thread_.join();
}

void BackgroundSoundRenderer::finish() {
  if (finished_) return;
  stopThread();
  renderer_.finish();
  finished_ = true;
}
