// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "device/quavex_device.h"
#include "outputs/report_writer.h"
#include "port_access/port_access.h"
#include "traces/trace_file.h"

// The trace line that holds each violation's access, for the report. It watches every access
// after the devices and the trace have (as the trace does, it needs every one).
class ViolationTraceLines final : public BusObserver {
 public:
  ViolationTraceLines(const QuavexDevice* const* devices, int deviceCount,
                      const TraceFileWriter& trace);
  void observe(const PortAccess& access, uint64_t timeNs) override;
  // The line of the device's index-th kept violation (1 for the first line).
  uint64_t line(int device, size_t index) const;

 private:
  static constexpr int MAX_DEVICES = 2;
  const QuavexDevice* devices_[MAX_DEVICES] = {};
  int deviceCount_;
  const TraceFileWriter& trace_;
  // By the access a violation is about, in access order: the device may withdraw violations
  // (those the kernel's writes made, with --ppdev), so their indexes are not kept.
  struct Line {
    uint64_t accessNumber;
    uint64_t line;
  };
  std::vector<Line> lines_[MAX_DEVICES];
};

// The report's fields of a run on the software device, as quavex-sim and the web page write
// them (see quavex-sim's manual page): the host timing, the device time, the accesses and each
// device's violations; the devices come after the outputs.
struct SimReportFields {
  const char* hostTiming = "exact";
  uint64_t seed = 1;
  double deviceTimeS = 0;
  uint64_t portAccesses = 0;
  const QuavexDevice* devices[2] = {};
  uint16_t basePorts[2] = {};  // of the ports the devices are on
  int deviceCount = 0;
  const ViolationTraceLines* traceLines = nullptr;  // none without a trace
};
void writeSimFields(JsonReport& report, const SimReportFields& fields);
void writeSimDevices(JsonReport& report, const SimReportFields& fields);

// The exit codes of a run on the software device, as quavex-sim gives them (and its --help and
// report say them) and the web module's report gives them.
namespace sim_exit {
constexpr int DEVICE_LOST = run_exit::DEVICE_LOST;
constexpr int USAGE_OR_FILE = run_exit::USAGE_OR_FILE;
constexpr int VIOLATIONS = 3;
constexpr int DOS_PROGRAM_STOPPED = 4;  // the DOS program did what the emulated PC does not serve
constexpr int DOS_PROGRAM_OTHER_CODE = 5;  // the DOS program ended with a code other than 0 or 1
constexpr int SIGNAL_BASE = run_exit::SIGNAL_BASE;
// What the code means, in the words of --help.
const char* meaning(int exitCode);
}  // namespace sim_exit
