#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A record of port accesses in order, with runs of identical consecutive accesses folded into
// one entry. Its text form has one line per run: "out 37A 0F", "in 379 58", and a folded run
// ends in " *N": "in 378 FF *65536".
struct PortAccess {
  bool isWrite;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess& other) const {
    return isWrite == other.isWrite && port == other.port && value == other.value;
  }
};

struct AccessRun {
  PortAccess access;
  uint64_t count;
};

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
  std::string text(size_t firstRun = 0, size_t endRun = SIZE_MAX) const;

  static std::string formatRun(const AccessRun& run);
  // The same line into the buffer, which holds MAX_LINE_BYTES; returns its length.
  static constexpr size_t MAX_LINE_BYTES = 48;
  static size_t formatRunInto(const AccessRun& run, char* line);

 private:
  std::vector<AccessRun> runs_;
  uint64_t accessCount_ = 0;
};
