// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// The PC's I/O port space under DOS, in place of the core's own core/port_io.h (the DOS build
// puts this folder first on its include path): the processor's `in` and `out`, as the port
// interface has them (exactly one access per call, in call order; the asm is volatile, so none
// is merged, moved or left out). Inline, with no call around it: on the emulated PC every call's
// return address is a memory store, the emulator's slowest path.
class PortIo final {
 public:
  uint8_t inByte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
  }
  void outByte(uint16_t port, uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
  }
};
