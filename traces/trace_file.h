// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdio.h>
#include <string.h>

#include <memory>

#include "port_access/port_access.h"
#include "traces/access_trace.h"
#include "traces/text_format.h"

// Writes every port access to a file as it happens, one line per access, folding runs of
// identical consecutive accesses into one line ending in " *N". Numbered, each line starts with
// the number of its first access (1 for the run's first) and a space, so that an access a
// message names is found by its number.
class TraceFileWriter final : public BusObserver {
 public:
  explicit TraceFileWriter(FILE* file, bool numbered = false);
  ~TraceFileWriter() { finish(); }
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  void observe(const PortAccess& access, uint64_t) override {
    runs_.add(access, [this] { takeRuns(); });
  }
  // A bus may gather the accesses here itself, instead of showing each.
  GatheredRuns* gatheredRuns() override { return &runs_; }
  // Writes the runs' lines into the gathered text.
  void takeRuns() override;
  bool needsTimes() const override { return false; }
  // Writes the run in progress and all that is gathered; the file stays open.
  void finish();
  // The line (1 for the first) that holds the access observed last.
  uint64_t lineOfLastAccess() const {
    // Of the runs not written, only the first can be empty: the one finish() left.
    const int lines = runs_.count - runs_.written -
                      (runs_.count > runs_.written && runs_.runs[runs_.written].count == 0 ? 1 : 0);
    return linesWritten_ + static_cast<uint64_t>(lines);
  }

 private:
  // The lines of runs [first, end) of those gathered, which must be finished.
  void writeRuns(int first, int end);
  // A run's line into the text at `line`, which has room for it; returns its end. A run's line
  // is its access's words, made once for each access and copied after (a run repeats a few lines
  // over and over: a poll's line state and its read), and its count when more than one.
  [[gnu::always_inline]] char* putRun(char* line, const AccessRun& run) {
    const uint32_t key = keyOf(run.access);
    const Words& words = words_[wordsIndex(key)];
    if (words.key != key) return putRunAfterMaking(line, run);
    memcpy(line, words.text, sizeof words.text);  // a fixed size: a move or two
    line += words.length;
    if (run.count > 1) {
      if (run.count >= 10) return putCount(line, run.count);
      line[0] = ' ';
      line[1] = '*';
      line[2] = static_cast<char>('0' + run.count);
      line += 3;
    }
    *line = '\n';
    return line + 1;
  }
  // The line of an access whose words are not made yet (or were made for another); a line's
  // count of two digits or more and its end; a numbered line's number. Out of line, and the
  // digits made there, so that the common line needs no room for them.
  [[gnu::noinline]] char* putRunAfterMaking(char* line, const AccessRun& run);
  [[gnu::noinline]] static char* putCount(char* line, uint64_t count);
  [[gnu::noinline]] static char* putNumber(char* line, uint64_t number);
  // One number for the direction, the port and the value.
  static uint32_t keyOf(const PortAccess& access) {
    return uint32_t{access.isWrite} << 24 | uint32_t{access.port} << 8 | access.value;
  }
  static constexpr uint32_t NO_ACCESS = UINT32_MAX;
  // The words of a line before its count ("out 37A 0F"): by the direction, the port's two low
  // bits and the value, which tell apart every access to one port's three registers.
  struct Words {
    uint32_t key = NO_ACCESS;
    uint8_t length = 0;
    char text[16] = {};
  };
  static constexpr size_t WORDS_KEPT = 2 * 4 * 256;
  static size_t wordsIndex(uint32_t key) {
    return (key >> 14 & 0x400) | (key >> 8 & 0x3) << 8 | (key & 0xFF);
  }
  // A numbered line: 20 digits and a space, the words, " *" and 20 digits, the line's end.
  static constexpr size_t MAX_NUMBERED_LINE_BYTES = 21 + 16 + 22 + 1;
  static_assert(GatheredRuns::CAPACITY * MAX_NUMBERED_LINE_BYTES <=
                    text_format::BatchedText::LARGE_BYTES,
                "the finished runs' lines fit in the text gathered at once");

  text_format::BatchedText text_;
  bool numbered_;
  GatheredRuns runs_;
  uint64_t accessesWritten_ = 0;  // in the lines written
  uint64_t linesWritten_ = 0;
  std::unique_ptr<Words[]> words_;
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
  // Only the data and control writes and the status reads make lines.
  bool watchesLinesOnly() const override { return true; }
  void finish();

  // The most digits of a time (of 64 bits).
  static constexpr int MAX_TIME_DIGITS = 20;

 private:
  // A register's bits that are signals, as the dump keeps them: the value written or read,
  // shifted right by `shift` and masked, and, for each of its two nibbles, what turns a nibble's
  // lines made for the first four signals into this nibble's (its signals' ids are those plus
  // its first signal's number, in the id bytes alone).
  struct alignas(64) Register {  // one to a cache line, found by a shift
    uint64_t idsAdded[2][2] = {};
    uint8_t value = 0;
    uint8_t shift = 0;
    uint8_t mask = 0;  // 0 for an access that makes no lines
  };
  void watch(bool isWrite, uint16_t offset, uint8_t shift, uint8_t mask, int firstSignal);
  // The time line of a time not just after the last one's, or of the first one: every digit
  // made anew, and what a time line just after it takes kept. Out of line: the change's own
  // work keeps its few registers.
  __attribute__((noinline)) char* putFarTime(char* out, uint64_t timeNs);

  FILE* file_;
  text_format::BatchedText text_;
  uint16_t base_;
  static constexpr int REGISTERS = 4;  // a power of two, at least the port's registers
  Register registers_[2][REGISTERS];   // by [isWrite][offset]
  uint64_t lastTimeNs_ = 0;
  // A time line from nearFirstNs_ on, by less than nearNs_, keeps every digit of the last far
  // one but the last eight: '#' and those digits are timePrefix_, of timePrefixLength_ bytes,
  // and the last eight are the time after nearBaseNs_. nearNs_ is 0 while the time has fewer
  // than eight digits.
  static constexpr int LOW_DIGITS = 8;
  static constexpr uint64_t LOW_LIMIT = 100000000;
  uint64_t nearBaseNs_ = 0;
  uint64_t nearFirstNs_ = 0;
  uint64_t nearNs_ = 0;
  uint32_t timePrefixLength_ = 0;
  char timePrefix_[16] = {};
  bool started_ = false;
  bool finished_ = false;
};
