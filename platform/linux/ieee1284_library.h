// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <ieee1284.h>

#include "platform/linux/parallel_port_io.h"

// The parallel ports as libieee1284 finds them: the kernel's list where there is one (ppdev
// first, direct I/O where allowed), else the three standard addresses as guesses.
class Ieee1284Library final : public ParportLibrary {
 public:
  // errorFd: where a wait for a port that another driver holds is told.
  explicit Ieee1284Library(int errorFd);
  ~Ieee1284Library();
  Ieee1284Library(const Ieee1284Library&) = delete;
  Ieee1284Library& operator=(const Ieee1284Library&) = delete;

  int portCount() const override;
  PortInfo portInfo(int index) const override;
  OpenResult openAndClaim(int index, int& errnoAfter) override;
  int readData(int index) override;
  void writeData(int index, uint8_t value) override;
  int readStatusLines(int index) override;
  void writeControlLines(int index, uint8_t lines) override;

 private:
  struct parport_list ports_ = {};
  bool found_ = false;
  bool claimed_[ParallelPortIo::MAX_PORTS] = {};
};
