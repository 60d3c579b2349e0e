// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_report.h"

#include <algorithm>

#include "outputs/output_names.h"

// The device pointers are copied, so the caller's array may go, but the devices and the trace
// writer must outlive this object: line() still asks both. Devices past MAX_DEVICES are left out.
ViolationTraceLines::ViolationTraceLines(const QuavexDevice* const* devices, int deviceCount,
                                         const TraceFileWriter& trace)
    : deviceCount_(deviceCount < MAX_DEVICES ? deviceCount : MAX_DEVICES), trace_(trace) {
  for (int i = 0; i < deviceCount_; ++i) devices_[i] = devices[i];
}

// Must be told of an access after the trace writer has been, or lineOfLastAccess() would still
// give the line before.
void ViolationTraceLines::observe(const PortAccess&, uint64_t) {
  for (int i = 0; i < deviceCount_; ++i) {
    // A violation is noted by the device during the access it is about, before the observers
    // are told of that access.
    const std::vector<Violation>& kept = devices_[i]->violations();
    if (kept.empty()) continue;
    const uint64_t access = kept.back().accessNumber;
    // Several violations in one access share one entry, and an old violation seen again at later
    // accesses adds none. The strict comparison also keeps the entries in rising access order,
    // which the binary search in line() needs.
    if (lines_[i].empty() || lines_[i].back().accessNumber < access)
      lines_[i].push_back({access, trace_.lineOfLastAccess()});
  }
}

// With entries for accesses 10 and 25, a violation at access 25 gets the second entry's line, and
// one at 30 runs off the end and gets the trace's last line. Neither argument is checked against
// its range.
uint64_t ViolationTraceLines::line(int device, size_t index) const {
  const uint64_t access = devices_[device]->violations()[index].accessNumber;
  const auto found = std::lower_bound(
      lines_[device].begin(), lines_[device].end(), access,
      [](const Line& entry, uint64_t number) { return entry.accessNumber < number; });
  // Not seen by any access's call: noted after the last access (a sample tick in the run's
  // tail), which is the trace's last line.
  return found != lines_[device].end() ? found->line : trace_.lineOfLastAccess();
}

void writeSimFields(JsonReport& report, const SimReportFields& r) {
  uint64_t violations = 0;
  // Adds up the devices' own counters, so the total agrees with the per-device counts in
  // writeSimDevices.
  for (int i = 0; i < r.deviceCount; ++i) violations += r.devices[i]->violationCount();
  report.field("host_timing", jsonString(r.hostTiming));
  report.field("seed", std::to_string(r.seed));
  report.field("device_time_s", formatted("%.9f", r.deviceTimeS));
  report.field("port_accesses", std::to_string(r.portAccesses));
  report.field("violation_count", std::to_string(violations));
}

// The nested array is put together as text and handed over as one field, so commas, brackets and
// indentation are kept right by hand here.
void writeSimDevices(JsonReport& report, const SimReportFields& r) {
  std::string devices = "[";
  for (int d = 0; d < r.deviceCount; ++d) {
    const QuavexDevice& device = *r.devices[d];
    devices += formatted("%s\n    {\n      \"base_address\": \"%03Xh\",\n", d == 0 ? "" : ",",
                         r.basePorts[d]);
    devices += "      \"violation_count\": " + std::to_string(device.violationCount()) +
               ",\n      \"violations\": [";
    const std::vector<Violation>& kept = device.violations();
    for (size_t v = 0; v < kept.size(); ++v) {
      devices += std::string(v == 0 ? "" : ",") +
                 "\n        {\"access\": " + std::to_string(kept[v].accessNumber) +
                 ", \"device_time_ns\": " + std::to_string(kept[v].timeNs) + ", \"trace_line\": " +
                 (r.traceLines != nullptr ? std::to_string(r.traceLines->line(d, v)) : "null") +
                 ", \"kind\": " + jsonString(violationName(kept[v].kind)) +
                 formatted(", \"value\": \"%02Xh\"}", kept[v].value);
    }
    devices += kept.empty() ? "]\n    }" : "\n      ]\n    }";
  }
  // With no devices the result is a plain "[]".
  report.field("devices", devices + (r.deviceCount == 0 ? "]" : "\n  ]"));
}

const char* sim_exit::meaning(int exitCode) {
  switch (exitCode) {
    case 0:
      return "the program ended well";
    case sim_exit::DEVICE_LOST:
      return "the program found the device and then lost it";
    case sim_exit::USAGE_OR_FILE:
      return "a file could not be read or written";
    case sim_exit::VIOLATIONS:
      return "the program ended well but drove the device against its protocol";
    case sim_exit::DOS_PROGRAM_STOPPED:
      return "the DOS program did what the emulated PC does not serve";
    case sim_exit::DOS_PROGRAM_OTHER_CODE:
      return "the DOS program ended with a code other than 0 and 1";
    default:
      // Only codes strictly above SIGNAL_BASE count as signals; any other unlisted code gives an
      // empty string, never null.
      return exitCode > sim_exit::SIGNAL_BASE ? "stopped by a signal" : "";
  }
}
