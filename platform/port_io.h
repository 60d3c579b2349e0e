// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#ifdef QUAVEX_DOS_PORT_INSTRUCTIONS
// The DOS program has one way to the ports, the processor's own instructions, bound here at
// build time so that each access is the instruction itself where the core makes it.
#include "platform/dos/dos_port_io.h"
#else
// Byte access to the PC's I/O port space. Every call is exactly one access, made when it is
// called and in call order: the device counts strobes and reads nibbles by position, so two
// writes of the same value are two accesses and nothing may be merged, skipped or cached.
class PortIo {
 public:
  virtual uint8_t inByte(uint16_t port) = 0;
  virtual void outByte(uint16_t port, uint8_t value) = 0;

 protected:
  ~PortIo() = default;
};
#endif
