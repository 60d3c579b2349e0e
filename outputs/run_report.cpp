// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputs/run_report.h"

#include <signal.h>
#include <string.h>

#include "outputs/output_names.h"

ViolationTraceLines::ViolationTraceLines(const QuavexDevice* const* devices, int deviceCount,
                                         const TraceFileWriter& trace)
    : deviceCount_(deviceCount < MAX_DEVICES ? deviceCount : MAX_DEVICES), trace_(trace) {
  for (int i = 0; i < deviceCount_; ++i) devices_[i] = devices[i];
}

void ViolationTraceLines::observe(const PortAccess&, uint64_t) {
  for (int i = 0; i < deviceCount_; ++i) {
    // A violation is noted by the device during the access it is about, before the observers
    // are told of that access.
    const size_t kept = devices_[i]->violations().size();
    while (lines_[i].size() < kept) lines_[i].push_back(trace_.lineOfLastAccess());
  }
}

void writeRunReport(FILE* file, const RunReport& r, const char* version) {
  fprintf(file, "{\n  \"program\": \"quavex-sim\",\n  \"version\": %s,\n",
          jsonString(version).c_str());
  fprintf(file, "  \"exit_code\": %d,\n  \"exit_reason\": %s,\n", r.exitCode,
          jsonString(r.exitReason).c_str());
  if (r.stopSignal != 0) {
    fprintf(file, "  \"stopped_by\": \"SIG%s\",\n", sigabbrev_np(r.stopSignal));
  } else {
    fputs("  \"stopped_by\": null,\n", file);
  }
  uint64_t violations = 0;
  for (int i = 0; i < r.deviceCount; ++i) violations += r.devices[i]->violationCount();
  fprintf(file, "  \"host_timing\": %s,\n  \"seed\": %llu,\n", jsonString(r.hostTiming).c_str(),
          static_cast<unsigned long long>(r.seed));
  fprintf(file,
          "  \"device_time_s\": %.9f,\n  \"port_accesses\": %llu,\n  \"violation_count\": %llu,\n",
          r.deviceTimeS, static_cast<unsigned long long>(r.portAccesses),
          static_cast<unsigned long long>(violations));
  fputs("  \"outputs\": {", file);
  for (size_t i = 0; i < r.outputs.size(); ++i) {
    fprintf(file, "%s\n    %s: %s", i == 0 ? "" : ",", jsonString(r.outputs[i].option).c_str(),
            jsonName(r.outputs[i].path).c_str());
  }
  fputs(r.outputs.empty() ? "},\n" : "\n  },\n", file);
  fputs("  \"devices\": [", file);
  for (int d = 0; d < r.deviceCount; ++d) {
    const QuavexDevice& device = *r.devices[d];
    fprintf(file,
            "%s\n    {\n      \"base_address\": \"%03Xh\",\n      \"violation_count\": %llu,\n"
            "      \"violations\": [",
            d == 0 ? "" : ",", device.basePort(),
            static_cast<unsigned long long>(device.violationCount()));
    const std::vector<Violation>& kept = device.violations();
    for (size_t v = 0; v < kept.size(); ++v) {
      fprintf(file, "%s\n        {\"access\": %llu, \"device_time_ns\": %llu, \"trace_line\": ",
              v == 0 ? "" : ",", static_cast<unsigned long long>(kept[v].accessNumber),
              static_cast<unsigned long long>(kept[v].timeNs));
      if (r.traceLines != nullptr) {
        fprintf(file, "%llu", static_cast<unsigned long long>(r.traceLines->line(d, v)));
      } else {
        fputs("null", file);
      }
      fprintf(file, ", \"kind\": %s, \"value\": \"%02Xh\"}",
              jsonString(violationName(kept[v].kind)).c_str(), kept[v].value);
    }
    fputs(kept.empty() ? "]\n    }" : "\n      ]\n    }", file);
  }
  fputs(r.deviceCount == 0 ? "]\n}\n" : "\n  ]\n}\n", file);
}
