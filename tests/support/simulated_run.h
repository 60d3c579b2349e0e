// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/demo_program.h"
#include "device/device_log.h"
#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "run/run_builder.h"
#include "tests/support/test_console.h"

// The whole program against software devices on a virtual bus, built as every front end builds
// its run, on the tests' console (the key wait takes the key delay of device time). Each device
// has a log of what it did (logOf).
class SimulatedRun {
 public:
  explicit SimulatedRun(uint32_t accessTimeNs = VirtualBus::ISA_ACCESS_TIME_NS)
      : SimulatedRun(BusSetup{accessTimeNs}) {}
  explicit SimulatedRun(const BusSetup& setup) : builder(setup), bus(builder.bus()) {
    console.onKey = [this] { bus.passTime(KEY_DELAY_NS); };
  }

  // The device hears the given input, or its own warbling tone.
  QuavexDevice& addDevice(uint16_t basePort, const QuavexSettings& settings = {},
                          SampleSource* input = nullptr) {
    QuavexDevice& device = builder.addDevice(basePort, settings, input);
    logs.push_back(std::make_unique<DeviceLog>(device));
    return device;
  }
  const DeviceLog& logOf(const QuavexDevice& device) const {
    for (int i = 0; i < builder.deviceCount(); ++i)
      if (&builder.device(i) == &device) return *logs[static_cast<size_t>(i)];
    ADD_FAILURE() << "no such device in the run";
    return *logs.at(logs.size());
  }
  QuavexDevice& addDevice(const QuavexSettings& settings, SampleSource* input = nullptr) {
    return addDevice(protocol::STANDARD_PORT_ADDRESSES[0], settings, input);
  }

  // Runs the program to its end; returns its exit code. The device time of the program's last
  // access is kept in programEndNs.
  int run() {
    const bool ended =
        console.endsProgram([this] { runDemoProgram(bus, console, *buffer, probes); });
    EXPECT_TRUE(ended) << "the program must end through exitProgram";
    programEndNs = bus.nowNs();
    bus.settle();
    return console.exitCode.value_or(-1);
  }

  // Where the program looks for the device.
  ProbeList probes = STANDARD_PROBES;

  RunBuilder builder;
  VirtualBus& bus;
  TestConsole console;
  std::unique_ptr<SoundBuffer> buffer = std::make_unique<SoundBuffer>();
  // One for each of the builder's devices, in its order; they go before the devices.
  std::vector<std::unique_ptr<DeviceLog>> logs;
  uint64_t programEndNs = 0;
};
