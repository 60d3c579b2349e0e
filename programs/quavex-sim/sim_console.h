// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/console.h"

// The terminal console of the demo, with the software device's bookkeeping around the key wait
// and the end of the run.
class SimulationHost {
 public:
  // Between two steps of the program: a run that has been told to stop ends here.
  virtual void checkpoint() = 0;
  // The program waits for a key, and has its key.
  virtual void waitingForKey() = 0;
  virtual void keyPressed() = 0;
  // The program ends with its exit code: the run ends, and the process with it.
  [[noreturn]] virtual void programEnded(uint8_t exitCode) = 0;

 protected:
  ~SimulationHost() = default;
};

class SimConsole final : public Console {
 public:
  SimConsole(Console& terminal, SimulationHost& host) : terminal_(terminal), host_(host) {}
  void writeText(const char* message) override {
    host_.checkpoint();
    terminal_.writeText(message);
  }
  void teletype(char character) override {
    host_.checkpoint();
    terminal_.teletype(character);
  }
  void waitKey() override {
    host_.checkpoint();
    host_.waitingForKey();
    terminal_.waitKey();
    host_.checkpoint();
    host_.keyPressed();
  }
  [[noreturn]] void exitProgram(uint8_t exitCode) override {
    host_.checkpoint();
    host_.programEnded(exitCode);
    __builtin_unreachable();  // programEnded does not return, through the interface too
  }

 private:
  Console& terminal_;
  SimulationHost& host_;
};
