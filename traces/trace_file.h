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
    const uint32_t key = keyOf(access);
    if (key == pendingKey_) {
      ++pendingCount_;
      return;
    }
    writePending();
    pendingKey_ = key;
    pendingCount_ = 1;
  }
  // A bus may add the repeats of the access it showed last here instead of showing each.
  uint64_t* repeats() override { return &pendingCount_; }
  bool needsTimes() const override { return false; }
  // Writes the run in progress and all that is gathered; the file stays open.
  void finish();
  // The line (1 for the first) that holds the access observed last.
  uint64_t lineOfLastAccess() const { return linesWritten_ + (pendingCount_ > 0 ? 1 : 0); }

 private:
  // The line of the run in progress, if any, into the gathered text. A run's line is its
  // access's words, made once for each access and copied after (a run repeats a few lines over
  // and over: a poll's line state and its read), and its count when more than one.
  [[gnu::always_inline]] void writePending() {
    if (pendingCount_ == 0) return;
    char* line = text_.room(MAX_NUMBERED_LINE_BYTES);
    if (numbered_) line = putNumber(line);
    const Words& words = words_[wordsIndex(pendingKey_)];
    if (words.key != pendingKey_) return writePendingAfterMaking(line);
    memcpy(line, words.text, sizeof words.text);  // a fixed size: a move or two
    line += words.length;
    if (pendingCount_ > 1) {
      if (pendingCount_ >= 10) return writePendingCount(line);
      line[0] = ' ';
      line[1] = '*';
      line[2] = static_cast<char>('0' + pendingCount_);
      line += 3;
    }
    *line++ = '\n';
    text_.wrote(line);
    endLine();
  }
  void endLine() {
    ++linesWritten_;
    accessesWritten_ += pendingCount_;
    pendingCount_ = 0;  // the key stays: a repeat after finish() is a run of that access again
  }
  // The first line of an access whose words are not made yet (or were made for another); a line
  // whose count has two digits or more, from its count on; a numbered line's number. Out of
  // line, and the digits made there, so that the common line needs no room for them.
  [[gnu::noinline]] void writePendingAfterMaking(char* line);
  [[gnu::noinline]] void writePendingCount(char* line);
  [[gnu::noinline]] char* putNumber(char* line) const;
  // One number for the direction, the port and the value, compared at every access.
  static uint32_t keyOf(const PortAccess& access) {
    return uint32_t{access.isWrite} << 24 | uint32_t{access.port} << 8 | access.value;
  }
  static PortAccess accessOf(uint32_t key) {
    return {(key >> 24) != 0, static_cast<uint16_t>(key >> 8), static_cast<uint8_t>(key)};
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

  text_format::BatchedText text_;
  bool numbered_;
  // The run in progress: its access, and how many (0: none).
  uint32_t pendingKey_ = NO_ACCESS;
  uint64_t pendingCount_ = 0;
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
  void finish();

  // The most digits of a time (of 64 bits).
  static constexpr int MAX_TIME_DIGITS = 20;

 private:
  // The lines of a register's signals from firstSignal on, one for each bit set in the two
  // values' difference (the values hold only the register's bits that are signals).
  void change(int firstSignal, uint8_t oldValue, uint8_t newValue, uint64_t timeNs);
  // The time of the last time line, as its digits: set whole, or the last one's plus a
  // difference, which at most changes a few of them.
  void setTime(uint64_t timeNs);
  void addToTime(uint64_t differenceNs);

  FILE* file_;
  text_format::BatchedText text_;
  uint16_t base_;
  uint8_t data_ = 0, control_ = 0, status_ = 0;
  uint64_t lastTimeNs_ = 0;
  // The digits end at TIME_END, with zeros before them, and as many after as a copy of a fixed
  // MAX_TIME_DIGITS from the first of them reads.
  static constexpr int TIME_END = MAX_TIME_DIGITS;
  char timeDigits_[2 * MAX_TIME_DIGITS] = {};
  int timeLength_ = 0;
  bool started_ = false;
  bool finished_ = false;
};
