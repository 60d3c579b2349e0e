#include "device/sample_source.h"

#include <math.h>

uint8_t WarbleSource::nextSample() {
  const double t = static_cast<double>(index_++) / sampleRateHz_;
  // 400 to 1,200 Hz and back, six times a second.
  const double frequencyHz = 800.0 + 400.0 * sin(2.0 * M_PI * 6.0 * t);
  phase_ += 2.0 * M_PI * frequencyHz / sampleRateHz_;
  const double value = 0x80 + 90.0 * sin(phase_);
  return static_cast<uint8_t>(lround(value));
}
