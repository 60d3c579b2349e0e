// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/background_renderer.h"

// Moves FM rendering and mixing off the caller's thread through a two-stage pipeline. Device
// events gather in told_, renderUntil queues them as an excerpt, the chip's thread turns excerpts
// into pieces, and the mixer's thread feeds those to the sink. Each stage drains its queue until
// it is closed, so closing the first queue ends both threads in turn. The threads are the last
// members, so all they use exists before they start.
BackgroundSoundRenderer::BackgroundSoundRenderer(QuavexDevice& device, SoundSink& sink,
                                                 bool (*cutShort)())
    : device_(device),
      cutShort_(cutShort),
      chip_(fmWrites_),
      mixer_(dacSamples_, sink, SoundRenderer::OUTPUT_RATE_HZ),
      chipThread_(&BackgroundSoundRenderer::runChip, this),
      mixerThread_(&BackgroundSoundRenderer::runMixer, this) {
  device_.subscribe(*this);
}

BackgroundSoundRenderer::~BackgroundSoundRenderer() {
  device_.unsubscribe(*this);
  stopThreads();
}

void BackgroundSoundRenderer::renderUntil(uint64_t timeNs) {
  if (finished_) return;
  told_.untilNs = timeNs;
  logExcerpts_.put(std::move(told_));
  // A moved-from excerpt has no promised contents, so a new one is set for the next events.
  told_ = LogExcerpt();
}

void BackgroundSoundRenderer::runChip() {
  LogExcerpt excerpt;
  while (logExcerpts_.take(excerpt)) {
    fmWrites_.insert(fmWrites_.end(), excerpt.fmWrites.begin(), excerpt.fmWrites.end());
    // Samples handed over with no time to render wait for the next piece, as they wait for a
    // renderer on the caller's thread.
    dacSamplesForNextPiece_.insert(dacSamplesForNextPiece_.end(), excerpt.dacSamples.begin(),
                                   excerpt.dacSamples.end());
    if (excerpt.untilNs > renderedToNs_ && chip_.silentThrough(excerpt.untilNs) &&
        !cuttingShort()) {
      PieceForMixer piece;
      piece.dacSamples.swap(dacSamplesForNextPiece_);
      chip_.passSilentlyUntil(excerpt.untilNs);
      dropTaken(fmWrites_, chip_);
      piece.silentStretch = true;
      piece.fromNs = renderedToNs_;
      piece.endNs = renderedToNs_ = excerpt.untilNs;
      piecesForMixer_.put(std::move(piece));
    }
    SoundRenderer::inPieces(renderedToNs_, excerpt.untilNs, [this](uint64_t pieceEndNs) {
      if (cuttingShort()) return;
      PieceForMixer piece;
      // The swap empties the waiting list, so a sample goes out with one piece only.
      piece.dacSamples.swap(dacSamplesForNextPiece_);
      chip_.renderUntil(pieceEndNs, piece);
      dropTaken(fmWrites_, chip_);
      piece.endNs = pieceEndNs;
      piecesForMixer_.put(std::move(piece));
    });
  }
  piecesForMixer_.close();
}

// With 300 frames and a silence noted at 100, this sends 100 frames, the silence, then the other
// 200.
void BackgroundSoundRenderer::PieceForMixer::replay(FmOutput& out) const {
  size_t done = 0;
  for (const auto& [framesBefore, silentUntil] : silences) {
    out.fmFrames(frames.data() + done, framesBefore - done);
    done = framesBefore;
    out.fmSilentUntil(silentUntil);
  }
  out.fmFrames(frames.data() + done, frames.size() - done);
}

void BackgroundSoundRenderer::runMixer() {
  PieceForMixer piece;
  while (piecesForMixer_.take(piece)) {
    // Keeps taking while dropping: a chip thread waiting in put() on a full queue would otherwise
    // never end, nor would the join.
    if (cuttingShort()) continue;
    dacSamples_.insert(dacSamples_.end(), piece.dacSamples.begin(), piece.dacSamples.end());
    if (piece.silentStretch) {
      mixer_.silentStretch(
          piece.fromNs, piece.endNs,
          [](void* self) { return static_cast<BackgroundSoundRenderer*>(self)->cuttingShort(); },
          this);
    } else {
      piece.replay(mixer_);
      mixer_.pieceEnded(piece.endNs);
    }
    dropTaken(dacSamples_, mixer_);
  }
}

bool BackgroundSoundRenderer::cuttingShort() {
  if (cutShort_ == nullptr || !cutShort_()) return false;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t seen = 0;
  // Both threads may get here; the first yes stores its time and the exchange fails from then on,
  // loading that time into seen. With a 25 ms grace, a call 20 ms later still renders and one 30
  // ms later drops.
  if (cutShortSeenNs_.compare_exchange_strong(seen, now)) return false;
  return now - seen > std::chrono::nanoseconds(CUT_SHORT_GRACE).count();
}

void BackgroundSoundRenderer::stopThreads() {
  // After finish() the destructor comes here again, with nothing left to join.
  if (!chipThread_.joinable()) return;
  logExcerpts_.close();
  chipThread_.join();
  mixerThread_.join();
}

void BackgroundSoundRenderer::finish() {
  if (finished_) return;
  stopThreads();
  // Both threads have been joined, so the caller's thread now has the mixer to itself.
  mixer_.finish();
  finished_ = true;
}
