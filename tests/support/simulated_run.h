// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "tests/support/test_console.h"

// The whole program against software devices on a virtual bus.
class SimulatedRun {
 public:
  explicit SimulatedRun(uint32_t accessTimeNs = VirtualBus::ISA_ACCESS_TIME_NS)
      : bus(accessTimeNs) {
    console.onKey = [this] { bus.passTime(KEY_WAIT_NS); };
  }

  // The device hears the given input, or its own warbling tone.
  QuavexDevice& addDevice(const QuavexSettings& settings, SampleSource* input = nullptr) {
    if (input == nullptr) {
      inputs.push_back(std::make_unique<WarbleSource>(settings.sampleRateHz));
      input = inputs.back().get();
    }
    devices.push_back(std::make_unique<QuavexDevice>(settings, *input));
    bus.attach(*devices.back());
    return *devices.back();
  }
  QuavexDevice& addDevice(uint16_t baseAddress) {
    QuavexSettings settings;
    settings.baseAddress = baseAddress;
    return addDevice(settings);
  }

  // Runs the program to its end; returns its exit code.
  int run() {
    const bool ended =
        console.endsProgram([this] { runDemoProgram(bus, console, *buffer, probes); });
    EXPECT_TRUE(ended) << "the program must end through exitProgram";
    bus.settle();
    return console.exitCode.value_or(-1);
  }

  // Where the program looks for the device.
  ProbeList probes = STANDARD_PROBES;
  static constexpr uint64_t KEY_WAIT_NS = 500000000;

  VirtualBus bus;
  TestConsole console;
  std::unique_ptr<SoundBuffer> buffer = std::make_unique<SoundBuffer>();
  std::vector<std::unique_ptr<WarbleSource>> inputs;
  std::vector<std::unique_ptr<QuavexDevice>> devices;
};
