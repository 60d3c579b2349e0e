#pragma once

#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "device/access_trace.h"
#include "platform/port_io.h"

// A port that records every access and answers reads from a script.
class RecordingPort final : public PortIo {
 public:
  using Answer = std::function<uint8_t(uint16_t port)>;

  uint8_t inByte(uint16_t port) override {
    const uint8_t value = answer ? answer(port) : 0xFF;
    trace.add({false, port, value});
    return value;
  }
  void outByte(uint16_t port, uint8_t value) override {
    trace.add({true, port, value});
    if (onWrite) onWrite(port, value);
  }

  // Status reads at statusPort give the runs of values in turn, each value repeated its count
  // of times, then `thereafter` for ever. Other reads give FFh.
  void scriptStatus(uint16_t statusPort, std::vector<std::pair<uint8_t, uint64_t>> runs,
                    uint8_t thereafter);

  Answer answer;
  std::function<void(uint16_t port, uint8_t value)> onWrite;
  AccessTrace trace;
};
