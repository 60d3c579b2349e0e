// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/recording_port.h"

#include <memory>

// Replaces the port's answer function with one that steps through a list of runs, one step for
// each read of the status port.
void RecordingPort::scriptStatus(uint16_t statusPort,
                                 std::vector<std::pair<uint8_t, uint64_t>> runs,
                                 uint8_t thereafter) {
  struct Script {
    std::vector<std::pair<uint8_t, uint64_t>> runs;
    size_t run = 0;
    uint64_t usedOfRun = 0;
  };
  auto script = std::make_shared<Script>();
  script->runs = std::move(runs);
  answer = [script, statusPort, thereafter](uint16_t port) -> uint8_t {
    if (port != statusPort) return 0xFF;
    // A loop, so that runs of count zero are passed over: {04h, 2}, {24h, 0}, {44h, 1} gives 04h,
    // 04h, 44h.
    while (script->run < script->runs.size() &&
           script->usedOfRun == script->runs[script->run].second) {
      ++script->run;
      script->usedOfRun = 0;
    }
    if (script->run == script->runs.size()) return thereafter;
    ++script->usedOfRun;
    return script->runs[script->run].first;
  };
}
