// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// The four console services of the PC the program was written for: DOS print-string, DOS
// terminate, BIOS keyboard read and BIOS teletype. Each host provides them in its own way.
class Console {
 public:
  // Writes a message to standard output, every character up to and not including the "$" that
  // terminates it, unchanged and with nothing added.
  virtual void writeText(const char* message) = 0;
  // Writes one character straight to the screen at the cursor, bypassing standard output.
  virtual void teletype(char character) = 0;
  // Waits for one keystroke and consumes it; a key typed earlier in the run counts.
  virtual void waitKey() = 0;
  // Ends the program with the exit code. Does nothing to the device.
  [[noreturn]] virtual void exitProgram(uint8_t exitCode) = 0;

 protected:
  ~Console() = default;
};
