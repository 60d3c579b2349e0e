// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/parallel_port.h"

#include <string.h>

using namespace port_lines;

bool portKindNamed(const char* name, PortKind& kind) {
  static const struct {
    const char* name;
    PortKind kind;
  } kinds[] = {
      {"standard", PortKind::Standard}, {"readback", PortKind::Readback}, {"pcie", PortKind::Pcie}};
  for (const auto& k : kinds) {
    if (strcmp(name, k.name) != 0) continue;
    kind = k.kind;
    return true;
  }
  return false;
}

void ParallelPort::writeLongWay(uint16_t offset, uint8_t value, BusCycle cycle) {
  device_.catchUp(cycle);
  if (offset == DATA_OFFSET) {
    data_ = value;  // latched; the lines stay the peripheral's while turned round
    return;
  }
  if (offset == STATUS_OFFSET) {
    device_.reportViolation(ViolationKind::WriteToStatusRegister, value);
    return;
  }
  // Bits 4 to 7 drive no line: the interrupt enable and, on a bidirectional port, the data
  // lines' direction. The device expects them clear.
  const bool highBits = controlHasUnusedBits(value);
  if (highBits) device_.reportViolation(ViolationKind::ControlHighBitsSet, value);
  controlRead_ = static_cast<uint8_t>((value & controlReadMask_) | controlReadSet_);
  if (bidirectional_) {
    dataDriven_ = (value & CONTROL_DATA_INPUT) == 0;
    dataShortWay_ = dataDriven_ && !linesWatched_;
    dataRead_ = dataDriven_ ? data_ : FLOATING_DATA;
  }
  const bool harmlessRepeat =
      device_.controlLines(static_cast<uint8_t>(value & CONTROL_USED_BITS), dataRead_, cycle);
  deviceRepeatableControl_ = harmlessRepeat && !highBits ? value : NO_REPEATABLE_CONTROL;
  repeatableControl_ = deviceRepeatableControl_;  // the watch is shown this write
}

bool ParallelPort::writeWatchedShortWay(uint16_t offset, uint8_t value, BusCycle cycle) {
  if (offset == CONTROL_OFFSET && value == deviceRepeatableControl_) {
    repeatableControl_ = value;
    return true;
  }
  if (cycle.number > unplugAfterAccess_) {
    if (offset == CONTROL_OFFSET) repeatableControl_ = value;
    return true;
  }
  if (offset == DATA_OFFSET && dataDriven_) {
    data_ = dataRead_ = value;
    return true;
  }
  return false;
}
