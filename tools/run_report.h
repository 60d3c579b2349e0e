#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "device/quavex_device.h"
#include "device/trace_file.h"
#include "device/virtual_bus.h"

// Where each violation happened, for the report: its device time and the trace line that holds
// its access. It watches every access after the devices and the trace have.
class ViolationPlaces final : public BusObserver {
 public:
  struct Place {
    uint64_t timeNs;
    uint64_t traceLine;  // 0: no trace
  };
  // trace: the trace being written, or null.
  ViolationPlaces(const QuavexDevice* const* devices, int deviceCount,
                  const TraceFileWriter* trace);
  void observe(const PortAccess& access, uint64_t timeNs) override;
  // The place of the device's index-th kept violation.
  const Place& place(int device, size_t index) const { return places_[device][index]; }

 private:
  static constexpr int MAX_DEVICES = 2;
  const QuavexDevice* devices_[MAX_DEVICES] = {};
  int deviceCount_;
  const TraceFileWriter* trace_;
  std::vector<Place> places_[MAX_DEVICES];
};

// What the report says of a run.
struct RunReport {
  int exitCode = 0;
  std::string exitReason;  // in words
  int stopSignal = 0;      // the signal that stopped the run, or 0
  double deviceTimeS = 0;
  uint64_t portAccesses = 0;
  const char* hostTiming = "exact";
  uint64_t seed = 1;
  const QuavexDevice* devices[2] = {};
  int deviceCount = 0;
  const ViolationPlaces* places = nullptr;
  struct Output {
    const char* option;
    std::string path;
  };
  std::vector<Output> outputs;  // the files written, by option
};

// Writes the report as one JSON object (see the manual page for its fields).
void writeRunReport(FILE* file, const RunReport& report, const char* version);
