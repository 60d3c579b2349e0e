// SPDX-License-Identifier: GPL-2.0-or-later
#include "host_timing/host_timing.h"

#include <math.h>
#include <string.h>

namespace {
struct NamedModel {
  const char* name;
  HostTiming::Model model;
};
constexpr NamedModel MODELS[] = {
    {"exact", HostTiming::Model::Exact},
    {"dos-pc", HostTiming::Model::DosPc},
    {"linux-ppdev", HostTiming::Model::LinuxPpdev},
};
}  // namespace

bool HostTiming::modelNamed(const char* name, Model& model) {
  for (const NamedModel& candidate : MODELS) {
    if (strcmp(candidate.name, name) == 0) {
      model = candidate.model;
      return true;
    }
  }
  return false;
}

const char* HostTiming::nameOf(Model model) {
  for (const NamedModel& candidate : MODELS)
    if (candidate.model == model) return candidate.name;
  return "?";
}

HostTiming::HostTiming(Model model, uint32_t nominalAccessNs, uint64_t seed)
    : model_(model), nominalNs_(nominalAccessNs), state_(seed) {
  // The first keyboard interrupt or preemption lands somewhere in its first mean gap.
  nextRandomBreakNs_ =
      exponential(model == Model::LinuxPpdev ? PREEMPT_MEAN_GAP_NS : KEYBOARD_MEAN_GAP_NS);
}

// splitmix64: small, fast, and the same numbers on every machine and library.
uint64_t HostTiming::random() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double HostTiming::uniform() {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

uint64_t HostTiming::between(uint64_t low, uint64_t high) {
  return low + random() % (high - low + 1);
}

uint64_t HostTiming::exponential(uint64_t meanNs) {
  return static_cast<uint64_t>(-log1p(-uniform()) * static_cast<double>(meanNs));
}

uint64_t HostTiming::accessNs(uint64_t nowNs) {
  switch (model_) {
    case Model::DosPc:
      return dosPcAccess(nowNs);
    case Model::LinuxPpdev:
      return ppdevAccess(nowNs);
    default:
      return nominalNs_;
  }
}

uint64_t HostTiming::dosPcAccess(uint64_t nowNs) {
  const uint64_t spread = nominalNs_ / 10;
  uint64_t took = between(nominalNs_ - spread, nominalNs_ + spread);
  // An interrupt that fell due while the program waited (the key wait passes time with no
  // access) held up nothing; only the one due now delays this access.
  if (nowNs >= nextTimerNs_) {
    took += between(INTERRUPT_MIN_NS, INTERRUPT_MAX_NS);
    nextTimerNs_ += ((nowNs - nextTimerNs_) / TIMER_PERIOD_NS + 1) * TIMER_PERIOD_NS;
  }
  if (nowNs >= nextRandomBreakNs_) {
    took += between(INTERRUPT_MIN_NS, INTERRUPT_MAX_NS);
    nextRandomBreakNs_ = nowNs + exponential(KEYBOARD_MEAN_GAP_NS);
  }
  return took > 0 ? took : 1;
}

uint64_t HostTiming::ppdevAccess(uint64_t nowNs) {
  uint64_t took = PPDEV_BASE_NS + exponential(PPDEV_TAIL_MEAN_NS);
  // One access in a thousand meets a cold cache or a device interrupt on its CPU.
  if (random() % 1000 == 0) took += between(10000, 50000);
  if (nowNs >= nextRandomBreakNs_) {
    // Preemptions spread evenly over the orders of magnitude between their bounds.
    const double span = log(static_cast<double>(PREEMPT_MAX_NS) / PREEMPT_MIN_NS);
    took += static_cast<uint64_t>(static_cast<double>(PREEMPT_MIN_NS) * exp(uniform() * span));
    nextRandomBreakNs_ = nowNs + exponential(PREEMPT_MEAN_GAP_NS);
  }
  return took;
}
