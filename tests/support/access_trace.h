// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "traces/access_trace.h"

// A record of port accesses in order, with runs of identical consecutive accesses folded into
// one entry. Its text form has one line per run, as the trace file has them: "out 37A 0F",
// "in 379 58", and a folded run ends in " *N": "in 378 FF *65536".
class AccessTrace {
 public:
  void add(const PortAccess& access) {
    if (!runs_.empty() && runs_.back().access == access) {
      ++runs_.back().count;
    } else {
      runs_.push_back({access, 1});
    }
    ++accessCount_;
  }
  const std::vector<AccessRun>& runs() const { return runs_; }
  uint64_t accessCount() const { return accessCount_; }
  void clear() {
    runs_.clear();
    accessCount_ = 0;
  }
  // The text of the runs from firstRun up to, not including, endRun.
  std::string text(size_t firstRun = 0, size_t endRun = SIZE_MAX) const {
    std::string result;
    for (size_t i = firstRun; i < runs_.size() && i < endRun; ++i) result += formatRun(runs_[i]);
    return result;
  }
  static std::string formatRun(const AccessRun& run) {
    char line[MAX_TRACE_LINE_BYTES];
    return std::string(line, formatTraceLine(run, line));
  }

 private:
  std::vector<AccessRun> runs_;
  uint64_t accessCount_ = 0;
};
