#include "device/access_trace.h"

#include <stdio.h>

std::string AccessTrace::formatRun(const AccessRun& run) {
  char line[48];
  int length = snprintf(line, sizeof line, "%s %03X %02X", run.access.isWrite ? "out" : "in",
                        run.access.port, run.access.value);
  if (run.count > 1) {
    length += snprintf(line + length, sizeof line - static_cast<size_t>(length), " *%llu",
                       static_cast<unsigned long long>(run.count));
  }
  return std::string(line, static_cast<size_t>(length)) + "\n";
}

std::string AccessTrace::text(size_t firstRun, size_t endRun) const {
  std::string result;
  for (size_t i = firstRun; i < runs_.size() && i < endRun; ++i) result += formatRun(runs_[i]);
  return result;
}
