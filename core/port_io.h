// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// Byte access to the PC's I/O port space. Every call is exactly one access, made when it is
// called and in call order: the device counts strobes and reads nibbles by position, so two
// writes of the same value are two accesses and nothing may be merged, skipped or cached.
//
// The DOS program's build puts its own core/port_io.h ahead of this one on the include path
// (platform/dos/include/): there the ports are the processor's instructions, bound at build
// time, and this interface is not compiled.
class PortIo {
 public:
  virtual uint8_t inByte(uint16_t port) = 0;
  virtual void outByte(uint16_t port, uint8_t value) = 0;

 protected:
  ~PortIo() = default;
};
