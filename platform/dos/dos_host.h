// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/console.h"
#include "core/port_io.h"

// The PC under DOS, as the program was first written for: DOS print-string and terminate, and
// the BIOS keyboard and teletype services. The ports are the processor's own instructions
// (include/core/port_io.h).
class DosConsole final : public Console {
 public:
  // Interrupt 21h function 09h prints up to the "$" at DS:DX; a .COM program has DS = CS and
  // every address within the segment.
  void writeText(const char* message) override {
    asm volatile("int $0x21" : : "a"(0x0900), "d"(message) : "memory", "cc");
  }
  // Interrupt 10h function 0Eh on display page 0 (BH) with colour 0 (BL, used only in
  // graphics modes). Some video BIOSes do not keep SI and DI.
  void teletype(char character) override {
    asm volatile("int $0x10"
                 :
                 : "a"(0x0E00 | static_cast<uint8_t>(character)), "b"(0x0000)
                 : "esi", "edi", "memory", "cc");
  }
  // Interrupt 16h function 00h: the next key from the type-ahead buffer, waiting for one.
  void waitKey() override {
    uint16_t key;
    asm volatile("int $0x16" : "=a"(key) : "a"(0x0000) : "cc");
    (void)key;
  }
  // Interrupt 21h function 4Ch: terminate with the return code in AL.
  [[noreturn]] void exitProgram(uint8_t exitCode) override {
    asm volatile("int $0x21" : : "a"(0x4C00 | exitCode) : "memory");
    __builtin_unreachable();
  }
};
