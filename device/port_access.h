// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// One port access as the bus's observers see it: which way, where, and the byte.
struct PortAccess {
  bool isWrite;
  uint16_t port;
  uint8_t value;
  bool operator==(const PortAccess& other) const {
    return isWrite == other.isWrite && port == other.port && value == other.value;
  }
};
