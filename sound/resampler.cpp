// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/resampler.h"

#include <samplerate.h>

namespace {
// Room for one call's output beyond the input's share: the converter's tail.
constexpr size_t TAIL_FRAMES = 64;
}  // namespace

Resampler::Resampler(double ratio, Quality quality) : ratio_(ratio) {
  // A refused ratio leaves state_ null and error_ set, so failed() stops convert() before it
  // reaches the library, and reset() and the destructor skip the null state.
  if (src_is_valid_ratio(ratio) == 0) {
    error_ = "the two rates are further apart than the converter goes (256 times)";
    return;
  }
  int error = 0;
  state_ =
      src_new(quality == Quality::Fastest ? SRC_SINC_FASTEST : SRC_SINC_MEDIUM_QUALITY, 1, &error);
  if (state_ == nullptr) fail(error);
}

Resampler::~Resampler() {
  if (state_ != nullptr) src_delete(static_cast<SRC_STATE*>(state_));
}

bool Resampler::fail(int error) {
  error_ = src_strerror(error);
  return false;
}

bool Resampler::convert(const std::vector<float>& input, size_t& used, bool endOfInput,
                        std::vector<float>& output) {
  if (failed()) return false;
  // `used` must not lie past input.size(), or the unsigned subtraction wraps. Each pass of the
  // loop reuses this buffer, so its size limits one pass and not the total: 4096 frames at a ratio
  // of 2 get room for 8192 + 64.
  std::vector<float> converted(
      static_cast<size_t>(static_cast<double>(input.size() - used) * ratio_) + TAIL_FRAMES);
  for (;;) {
    SRC_DATA data = {};
    data.data_in = input.data() + used;
    data.input_frames = static_cast<long>(input.size() - used);
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = ratio_;
    data.end_of_input = endOfInput ? 1 : 0;
    const int error = src_process(static_cast<SRC_STATE*>(state_), &data);
    if (error != 0) return fail(error);
    used += static_cast<size_t>(data.input_frames_used);
    output.insert(output.end(), converted.begin(), converted.begin() + data.output_frames_gen);
    const bool stalled = data.input_frames_used == 0 && data.output_frames_gen == 0;
    // Before the end of the input, it is enough that all of it was taken. At the end the loop goes
    // on with no input left until a pass neither takes nor gives a frame, which draws out the
    // tail.
    if (stalled || (!endOfInput && used == input.size())) return true;
  }
}

void Resampler::reset() {
  if (state_ != nullptr) src_reset(static_cast<SRC_STATE*>(state_));
}
