// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// How long each port access takes on a real host, and the interrupts that hold the program up
// between two accesses. The virtual bus asks once per access; the same model and seed give the
// same times, access for access.
class HostTiming {
 public:
  enum class Model : uint8_t {
    Exact,  // every access takes the bus's nominal time (no model at all)
    // An I/O instruction on a DOS PC: its nominal time +-10 %, the timer interrupt at 18.2 Hz and
    // keyboard-like interrupts at random moments, each 20-60 us.
    DosPc,
    // The port driven through ppdev: a system call per access of a few microseconds with a long
    // tail, and the scheduler taking the CPU away for 0.1-2 ms at random moments.
    LinuxPpdev,
  };

  // Model names as the command line gives them; false for a name that is none.
  static bool modelNamed(const char* name, Model& model);
  static const char* nameOf(Model model);

  HostTiming(Model model, uint32_t nominalAccessNs, uint64_t seed);

  // The time the next access takes, starting at `nowNs`, with whatever interrupts fall due by
  // then. Never 0.
  uint64_t accessNs(uint64_t nowNs);

  // The interrupt periods, for the tests and the manual page.
  static constexpr uint64_t TIMER_PERIOD_NS = 54925494;  // 65536 ticks of 1.193182 MHz
  static constexpr uint64_t INTERRUPT_MIN_NS = 20000, INTERRUPT_MAX_NS = 60000;
  static constexpr uint64_t KEYBOARD_MEAN_GAP_NS = 250000000;  // a guess: a typist's pace
  static constexpr uint64_t PPDEV_BASE_NS = 2000;              // the ioctl's fixed part
  static constexpr uint64_t PPDEV_TAIL_MEAN_NS = 1500;
  static constexpr uint64_t PREEMPT_MIN_NS = 100000, PREEMPT_MAX_NS = 2000000;
  static constexpr uint64_t PREEMPT_MEAN_GAP_NS = 50000000;  // a guess: a busy desktop

 private:
  uint64_t random();                              // 64 random bits
  double uniform();                               // in [0, 1)
  uint64_t between(uint64_t low, uint64_t high);  // in [low, high]
  uint64_t exponential(uint64_t meanNs);
  uint64_t dosPcAccess(uint64_t nowNs);
  uint64_t ppdevAccess(uint64_t nowNs);

  Model model_;
  uint32_t nominalNs_;
  uint64_t state_;
  uint64_t nextTimerNs_ = TIMER_PERIOD_NS;
  uint64_t nextRandomBreakNs_ = 0;  // the next keyboard interrupt or preemption
};
