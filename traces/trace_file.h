// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdio.h>

#include "port_access/port_access.h"
#include "traces/access_trace.h"
#include "traces/text_format.h"

// Writes every port access to a file as it happens, one line per access, folding runs of
// identical consecutive accesses into one line ending in " *N". Numbered, each line starts with
// the number of its first access (1 for the run's first) and a space, so that an access a
// message names is found by its number.
class TraceFileWriter final : public BusObserver {
 public:
  explicit TraceFileWriter(FILE* file, bool numbered = false) : text_(file), numbered_(numbered) {}
  ~TraceFileWriter() { finish(); }
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  void observe(const PortAccess& access, uint64_t timeNs) override;
  // Writes the run in progress and all that is gathered; the file stays open.
  void finish();
  // The line (1 for the first) that holds the access observed last.
  uint64_t lineOfLastAccess() const { return linesWritten_ + (pending_.count > 0 ? 1 : 0); }

 private:
  void writePending();
  // Out of line, so that a repeat of the access before costs only its count.
  [[gnu::noinline]] void startRun(const PortAccess& access, uint32_t key);
  // One number for the direction, the port and the value, compared at every access.
  static uint32_t keyOf(const PortAccess& access) {
    return uint32_t{access.isWrite} << 24 | uint32_t{access.port} << 8 | access.value;
  }
  static constexpr uint32_t NO_ACCESS = UINT32_MAX;

  // The lines written last: a run repeats a few lines over and over (a poll's line state and its
  // read), so each is made once and copied after.
  struct MadeLine {
    uint32_t key = NO_ACCESS;
    uint64_t count = 0;
    uint8_t length = 0;
    char text[MAX_TRACE_LINE_BYTES] = {};
  };
  static constexpr int MADE_LINES = 4;
  MadeLine made_[MADE_LINES];
  int nextMade_ = 0;

  text_format::BatchedText text_;
  bool numbered_;
  AccessRun pending_ = {{false, 0, 0}, 0};
  uint32_t pendingKey_ = NO_ACCESS;  // of pending_, while it holds a run
  uint64_t accessesSeen_ = 0;
  uint64_t pendingFirst_ = 0;  // the number of the pending run's first access
  uint64_t linesWritten_ = 0;
};

// Writes the port lines of one device as a Value Change Dump on the clock the accesses come with
// (1 ns steps: the device's, or the PC's for a real port): the data lines D0 to D7, the control
// bits and the status bits, each as the register shows it. The header names the program.
class VcdWriter final : public BusObserver {
 public:
  VcdWriter(FILE* file, uint16_t basePort, const char* program = "quavex-sim");
  ~VcdWriter() { finish(); }
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void observe(const PortAccess& access, uint64_t timeNs) override;
  // A line changes only when a value written or read differs from the one before it.
  bool needsEveryAccess() const override { return false; }
  void finish();

 private:
  void change(int firstSignal, int signalCount, uint8_t oldValue, uint8_t newValue,
              uint64_t timeNs);

  FILE* file_;
  text_format::BatchedText text_;
  uint16_t base_;
  uint8_t data_ = 0, control_ = 0, status_ = 0;
  uint64_t lastTimeNs_ = 0;
  bool started_ = false;
  bool finished_ = false;
};
