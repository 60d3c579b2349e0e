#include "platform/linux/parallel_port_io.h"

#include <stdio.h>
#include <string.h>

#include "link/port_lines.h"
#include "platform/posix/posix_console.h"

namespace {
// Line inversions between the PC registers and the pins (the library's S1284_INVERTED and
// C1284_INVERTED).
constexpr uint8_t STATUS_INVERTED_LINES = 0x80;
constexpr uint8_t CONTROL_INVERTED_LINES = 0x0B;
constexpr uint8_t EMPTY_BUS = 0xFF;
}  // namespace

uint8_t statusRegisterFromLines(uint8_t lines) {
  return static_cast<uint8_t>(lines ^ STATUS_INVERTED_LINES);
}

uint8_t controlLinesFromRegister(uint8_t control) {
  return static_cast<uint8_t>((control & port_lines::CONTROL_USED_BITS) ^ CONTROL_INVERTED_LINES);
}

ParallelPortIo::ParallelPortIo(ParportLibrary& library, int errorFd)
    : library_(library), errorFd_(errorFd) {}

void ParallelPortIo::reportUnusable(int index, ParportLibrary::OpenResult result, int reason) {
  const ParportLibrary::PortInfo info = library_.portInfo(index);
  if (!info.kernelListed) return;
  const char* why = "";
  switch (result) {
    case ParportLibrary::OpenResult::Busy:
      why = "it is in use by another driver or program";
      break;
    case ParportLibrary::OpenResult::NoRawAccess:
      why = "it offers no pin-level access";
      break;
    default:
      why = reason != 0 ? strerror(reason) : "access refused";
      break;
  }
  char line[512];
  const int length = snprintf(line, sizeof line,
                              "quavex-demo: cannot use %s (%s); to use it without root, add "
                              "your user to the lp group (sudo usermod -a -G lp USERNAME) and "
                              "log in again\n",
                              info.deviceFile, why);
  // snprintf gives the length it wanted; a cut line still ends in its terminator.
  if (length > 0) writeFully(errorFd_, line, strnlen(line, sizeof line));
}

int ParallelPortIo::usablePortAt(uint16_t address, uint16_t& offset) {
  const int count = library_.portCount() < MAX_PORTS ? library_.portCount() : MAX_PORTS;
  for (int index = 0; index < count; ++index) {
    const uint16_t base = library_.portInfo(index).baseAddress;
    if (base == 0 || address < base || address - base >= port_lines::REGISTER_COUNT) continue;
    offset = static_cast<uint16_t>(address - base);
    if (states_[index] == PortState::NotOpened) {
      int reason = 0;
      const ParportLibrary::OpenResult result = library_.openAndClaim(index, reason);
      if (result == ParportLibrary::OpenResult::Opened) {
        states_[index] = PortState::Open;
      } else {
        states_[index] = PortState::Unusable;
        reportUnusable(index, result, reason);
      }
    }
    return states_[index] == PortState::Open ? index : -1;
  }
  return -1;
}

uint8_t ParallelPortIo::inByte(uint16_t port) {
  uint16_t offset = 0;
  const int index = usablePortAt(port, offset);
  if (index < 0) return EMPTY_BUS;
  switch (offset) {
    case port_lines::DATA_OFFSET: {
      const int lines = library_.readData(index);
      return lines < 0 ? EMPTY_BUS : static_cast<uint8_t>(lines);
    }
    case port_lines::STATUS_OFFSET: {
      const int lines = library_.readStatusLines(index);
      return lines < 0 ? EMPTY_BUS : statusRegisterFromLines(static_cast<uint8_t>(lines));
    }
    default:
      return lastControl_[index];
  }
}

void ParallelPortIo::outByte(uint16_t port, uint8_t value) {
  uint16_t offset = 0;
  const int index = usablePortAt(port, offset);
  if (index < 0) return;
  switch (offset) {
    case port_lines::DATA_OFFSET:
      library_.writeData(index, value);
      break;
    case port_lines::CONTROL_OFFSET:
      lastControl_[index] = value;
      library_.writeControlLines(index, controlLinesFromRegister(value));
      break;
    default:
      break;  // the status register is read-only
  }
}
