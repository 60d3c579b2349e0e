// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "device/violations.h"

struct TimedByte {
  uint64_t timeNs;
  uint8_t value;
};

struct FmRegisterWrite {
  uint64_t timeNs;
  uint8_t index;
  uint8_t value;
};

// What the device tells of what happens in it, as it happens, to those who subscribe (the sound,
// the web page's port view, a test's log). Each is told after the device has taken it in; a
// device with no subscriber tells nobody and pays nothing for it.
class DeviceEvents {
 public:
  // A command byte taken on its strobe.
  virtual void commandTaken(const TimedByte& command) { (void)command; }
  // A reply byte read in full by the host.
  virtual void replySent(const TimedByte& reply) { (void)reply; }
  // A value taken into an FM register.
  virtual void fmRegisterWritten(const FmRegisterWrite& write) { (void)write; }
  // A sample byte taken into the playback FIFO, and one the DAC put out at its tick.
  virtual void sampleTaken(uint8_t sample) { (void)sample; }
  virtual void samplePlayed(const TimedByte& sample) { (void)sample; }
  // A recorded sample read in full by the host.
  virtual void sampleRecorded(uint8_t sample) { (void)sample; }
  // The bytes between two ready reports, in a playback or a recording run.
  virtual void blockClosed(bool playback, uint32_t bytes) {
    (void)playback;
    (void)bytes;
  }
  virtual void violationFound(const Violation& violation) { (void)violation; }

 protected:
  ~DeviceEvents() = default;
};
