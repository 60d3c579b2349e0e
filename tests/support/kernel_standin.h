// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

// quavex-demo on the kernel stand-in (ppdev_standin/): the settings that put it beneath the
// real libieee1284, and what it reports of the run.

// The environment for a run on the kernel's `ports` with the device (if any) at `deviceAt`; the
// stand-in writes its report to `base`.report and its trace to `base`.trace.
inline std::vector<std::string> standInEnvironment(const std::string& ports,
                                                   const std::string& deviceAt,
                                                   const std::string& base,
                                                   const std::vector<std::string>& more = {}) {
  std::vector<std::string> environment = {
      "LD_PRELOAD=" PPDEV_STANDIN_PRELOAD, "QUAVEX_KERNEL_PORTS=" + ports,
      "QUAVEX_DEVICE_AT=" + deviceAt, "QUAVEX_REPORT=" + base + ".report",
      "QUAVEX_TRACE=" + base + ".trace"};
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

// The report's lines of a kind ("call", "claim-write", ...), each without its kind.
inline std::vector<std::string> standInReportLines(const std::vector<std::string>& report,
                                                   const std::string& kind) {
  std::vector<std::string> found;
  for (const std::string& line : report) {
    if (line.compare(0, kind.size() + 1, kind + " ") == 0)
      found.push_back(line.substr(kind.size() + 1));
  }
  return found;
}
