// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// A stream of mono float frames converted from one rate to another, as libsamplerate converts
// them. A failure of the library comes back as false, and error() gives its reason; after one
// the resampler converts nothing more.
class Resampler {
 public:
  enum class Quality { Fastest, Medium };

  // ratio: output rate over input rate.
  Resampler(double ratio, Quality quality);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  double ratio() const { return ratio_; }

  // Converts the input frames from `used` on, as far as the converter takes them, and appends
  // what comes out to `output`; `used` moves past what was taken. At the end of the input the
  // converter's tail comes out too, until it has nothing left. False on a failure.
  bool convert(const std::vector<float>& input, size_t& used, bool endOfInput,
               std::vector<float>& output);
  // Forgets what the converter holds: the next input starts afresh.
  void reset();

 private:
  bool fail(int error);

  void* state_ = nullptr;
  double ratio_;
  std::string error_;
};
