// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/port_io.h"
#include "tests/support/access_trace.h"

// A port that records every access and answers reads from a script.
class RecordingPort final : public PortIo {
 public:
  using Answer = std::function<uint8_t(uint16_t port)>;

  uint8_t inByte(uint16_t port) override {
    const uint8_t value = answer ? answer(port) : 0xFF;
    record({false, port, value});
    return value;
  }
  void outByte(uint16_t port, uint8_t value) override {
    record({true, port, value});
    if (onWrite) onWrite(port, value);
  }
  uint64_t accessCount() const { return keepTrace ? trace.accessCount() : accessesUntraced_; }

  // Status reads at statusPort give the runs of values in turn, each value repeated its count
  // of times, then `thereafter` for ever. Other reads give FFh.
  void scriptStatus(uint16_t statusPort, std::vector<std::pair<uint8_t, uint64_t>> runs,
                    uint8_t thereafter);

  Answer answer;
  std::function<void(uint16_t port, uint8_t value)> onWrite;
  AccessTrace trace;
  // Off for runs of millions of accesses whose order the test does not look at.
  bool keepTrace = true;

 private:
  void record(const PortAccess& access) {
    if (keepTrace) {
      trace.add(access);
    } else {
      ++accessesUntraced_;
    }
  }
  uint64_t accessesUntraced_ = 0;
};
