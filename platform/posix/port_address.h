// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "app/demo_program.h"

// A parallel port's base address as a user writes it: hexadecimal digits, with an h after them
// or 0x before them, or neither ("D010", "d010h", "0x378"). A card's port can sit anywhere its
// three registers fit: 0001h to FFFDh. False for anything else.
bool parsePortAddress(const char* text, uint16_t& address);

// Looking for the device at one address only, with the message for finding it there
// ("Quavex detected at D010h!"). Holds what the list points at: keep it as long as the run.
class SingleProbe {
 public:
  explicit SingleProbe(uint16_t basePort, void (*afterNotDetected)() = nullptr);
  SingleProbe(const SingleProbe&) = delete;
  SingleProbe& operator=(const SingleProbe&) = delete;
  const ProbeList& list() const { return list_; }

 private:
  char message_[32];
  ProbePort port_;
  ProbeList list_;
};
