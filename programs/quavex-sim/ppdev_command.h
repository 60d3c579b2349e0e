// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "programs/quavex-sim/sim_console.h"

class QuavexDevice;
class VirtualBus;
namespace port_channel {
struct Channel;
}

// quavex-sim --ppdev -- COMMAND: COMMAND runs in a process of its own with the ppdev stand-in
// preloaded, which shows it one parallel port, /dev/parport0, listed at the device's base
// address, and brings each of its register accesses here, to the run's bus.

// Takes COMMAND off the command line: the words after the first "--". Returns how many words
// are left for the options.
int takePpdevCommand(int argc, char** argv, std::vector<std::string>& command);
// Empty when --ppdev and COMMAND go together with the other options; else the refusal.
std::string checkPpdevOptions(bool ppdev, const std::vector<std::string>& command,
                              const std::string& dosProgram, uint16_t secondPort,
                              const std::string& recordFrom);

class PpdevCommand {
 public:
  ~PpdevCommand();
  // Makes the port and starts COMMAND; false with the reason when it cannot.
  bool start(const std::vector<std::string>& command, uint16_t base, std::string& why);
  // Serves COMMAND's accesses on the bus until it ends, and returns its exit status (128 + N
  // when signal N ended it). A stop signal quavex-sim takes is passed on to COMMAND, whose end
  // is then waited for; the caller's checkpoint then ends the run as a stop.
  // The kernel's own writes on claim reach the device (nullptr: none) as on a PC, but the
  // violations they make are not COMMAND's: they are withdrawn, and said in kernelWrites().
  int serve(VirtualBus& bus, QuavexDevice* device, SimulationHost& host);
  // What the run cannot have done, in one line (empty when nothing): a COMMAND the stand-in
  // was never loaded into, one that never opened the port, one that asked for direct I/O.
  std::string whatCouldNotWork() const;
  // The kernel's writes on claim that the device took for violations, in one line (empty when
  // none).
  std::string kernelWrites() const;
  // The report's reason for COMMAND's end.
  std::string howItEnded(int status) const;

 private:
  port_channel::Channel* channel_ = nullptr;
  std::string root_;
  std::string name_;
  int pid_ = -1;
  int endSignal_ = 0;
  uint64_t kernelViolations_ = 0;
  uint32_t kernelWriteValue_ = 0;
  uint32_t kernelWriteAddress_ = 0;
};
