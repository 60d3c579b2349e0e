// SPDX-License-Identifier: GPL-2.0-or-later
// The floors a whole run is measured against: the unchanged program core on a port that only
// replays the reads a device answered, and a bare loop of as many port calls to a port that only
// counts them.
#pragma once

#include <setjmp.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "app/demo_program.h"
#include "core/console.h"
#include "core/port_io.h"
#include "port_access/port_access.h"

// Jumps back to the caller of runToEnd when the program ends; the console itself does nothing.
class QuietConsole final : public Console {
 public:
  void writeText(const char*) override {}
  void teletype(char) override {}
  void waitKey() override {}
  [[noreturn]] void exitProgram(uint8_t exitCode) override {
    lastExitCode = exitCode;
    if (end == nullptr) abort();
    longjmp(*end, 1);
  }
  jmp_buf* end = nullptr;
  int lastExitCode = -1;
};

// Runs the whole program on the port to its end; returns its exit code.
inline int runToEnd(PortIo& port) {
  std::unique_ptr<SoundBuffer> buffer = std::make_unique<SoundBuffer>();
  QuietConsole console;
  jmp_buf end;
  console.end = &end;
  if (setjmp(end) == 0) runDemoProgram(port, console, *buffer, STANDARD_PROBES);
  return console.lastExitCode;
}

// The reads a device answered in a run, for a ReplayPort, and how many writes there were.
class RecordingReads final : public BusObserver {
 public:
  void observe(const PortAccess& access, uint64_t) override {
    if (access.isWrite) {
      ++writes;
    } else {
      reads.push_back(access.value);
    }
  }
  std::vector<uint8_t> reads;
  uint64_t writes = 0;
};

// Answers each read with the next of the reads recorded from a device, and nothing more: no
// division, no clock. Past the last recorded read (a program that went elsewhere) it reads FFh,
// as an empty bus does.
class ReplayPort final : public PortIo {
 public:
  explicit ReplayPort(const std::vector<uint8_t>& reads)
      : next_(reads.data()), end_(reads.data() + reads.size()) {}
  uint8_t inByte(uint16_t) override { return next_ != end_ ? *next_++ : 0xFF; }
  void outByte(uint16_t, uint8_t) override {}

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

// Counts the calls made to it, and does nothing else.
class CountingPort final : public PortIo {
 public:
  uint8_t inByte(uint16_t) override {
    ++reads;
    return 0;
  }
  void outByte(uint16_t, uint8_t) override { ++writes; }
  uint64_t reads = 0;
  uint64_t writes = 0;
};

// The same number of reads and writes as virtual calls through a pointer the compiler cannot see
// through, to a port that only counts them: what the calls alone cost. Returns the calls made.
inline uint64_t bareLoop(CountingPort& counting, uint64_t reads, uint64_t writes) {
  PortIo* port = &counting;
  asm volatile("" : "+r"(port));  // opaque: no devirtualising, no folding of the loop
  uint64_t made = 0;
  for (; made < reads || made < writes; ++made) {
    if (made < writes) port->outByte(0x37A, static_cast<uint8_t>(made));
    if (made < reads) port->inByte(0x379);
  }
  return counting.reads + counting.writes;
}
