// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/linux/parallel_port_io.h"

#include <errno.h>
#include <ieee1284.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/claim_wait_notice.h"
#include "platform/linux/kernel_ports.h"
#include "platform/posix/posix_console.h"
#include "protocol/port_lines.h"
#include "protocol/protocol.h"

namespace {
// The library gives status and control as the lines are, the registers have some inverted.
constexpr uint8_t STATUS_INVERTED_LINES = S1284_INVERTED;
// XOR with these masks converts in either direction, as inverting a line twice restores it.
constexpr uint8_t CONTROL_INVERTED_LINES = C1284_INVERTED;
static_assert(STATUS_INVERTED_LINES == 0x80, "BUSY alone is inverted in the status register");
static_assert(CONTROL_INVERTED_LINES == 0x0B,
              "STROBE, AUTOFD and SELECTIN are inverted in the control register, INIT is not");
// Also the answer when a port cannot be used or a library read fails.
constexpr uint8_t EMPTY_BUS = 0xFF;
// A length of 0 writes nothing, which explainNotDetected relies on when it has no closing line.
// The limit of 512 is the size of the callers' buffers.
void writeLine(int fd, const char* line, int length) {
  // snprintf gives the length it wanted; a cut line still ends in its terminator.
  if (length > 0) writeFully(fd, line, strnlen(line, 512));
}
}  // namespace

// Lines at 78h, with BUSY low, read as F8h in the register.
uint8_t statusRegisterFromLines(uint8_t lines) {
  return static_cast<uint8_t>(lines ^ STATUS_INVERTED_LINES);
}

// Register value 04h becomes 0Fh on the lines: bit 2 passes as it is, and the three inverted bits
// go from 0 to 1.
uint8_t controlLinesFromRegister(uint8_t control) {
  return static_cast<uint8_t>((control & port_lines::CONTROL_USED_BITS) ^ CONTROL_INVERTED_LINES);
}

ParallelPortIo::ParallelPortIo(ParportLibrary& library, int errorFd)
    : library_(library), errorFd_(errorFd) {}

void ParallelPortIo::reportUnusable(int index, ParportLibrary::OpenResult result, int reason) {
  const ParportLibrary::PortInfo info = library_.portInfo(index);
  // Guessed ports fail silently: the kernel never claimed they exist, so their absence is no
  // problem to report.
  if (!info.kernelListed) return;
  char line[512];
  int length = 0;
  // Held in a variable because the format calls below use its c_str().
  const std::string advice = nodeAdvice(info.name, reason);
  if (result == ParportLibrary::OpenResult::NoRawAccess) {
    length =
        snprintf(line, sizeof line, "quavex-demo: /dev/%s offers no pin-level access\n", info.name);
  } else if (reason == ENOENT) {
    length = snprintf(line, sizeof line, "quavex-demo: /dev/%s is missing: %s\n", info.name,
                      advice.c_str());
  } else {
    // A reason of 0 means the node could be opened when tried, so there is no system error to
    // name.
    length = snprintf(line, sizeof line, "quavex-demo: cannot open /dev/%s: %s%s%s\n", info.name,
                      reason != 0 ? strerror(reason) : "the library could not use it",
                      advice.empty() ? "" : "; ", advice.c_str());
  }
  writeLine(errorFd_, line, length);
}

// Writes a hint for each listed port that the default detection passes over, then at most one
// closing line. Guessed ports count as not listed, so a machine with only guesses gets the line
// for having no kernel port.
void ParallelPortIo::explainNotDetected(uint16_t onlyAddress) {
  char line[512];
  bool anyListed = false;
  bool listedThere = false;
  for (int index = 0; index < portCount(); ++index) {
    const ParportLibrary::PortInfo info = library_.portInfo(index);
    if (!info.kernelListed) continue;
    anyListed = true;
    listedThere |= info.basePort == onlyAddress;
    // A port on a PCI or PCIe card sits at an address of its own, where the device is sought
    // only when the user says so.
    if (onlyAddress != 0 || protocol::isStandardPortAddress(info.basePort)) continue;
    const int length = snprintf(line, sizeof line,
                                "quavex-demo: %s is at %Xh, where the program looks only when "
                                "told: quavex-demo --port %s\n",
                                info.name, info.basePort, info.name);
    writeLine(errorFd_, line, length);
  }
  int length = 0;
  if (!anyListed) {
    length = snprintf(line, sizeof line, "quavex-demo: %s\n", NO_KERNEL_PORT_LINE);
  } else if (onlyAddress != 0 && !listedThere) {
    // Reached only when some port is listed, so pointing the user to --list-ports has something to
    // show.
    length = snprintf(line, sizeof line,
                      "quavex-demo: the kernel lists no port at %Xh (quavex-demo --list-ports "
                      "shows those it does)\n",
                      onlyAddress);
  }
  writeLine(errorFd_, line, length);
}

ParallelPortIo::PortUse ParallelPortIo::portAt(uint16_t basePort) const {
  for (int index = 0; index < portCount(); ++index) {
    const ParportLibrary::PortInfo info = library_.portInfo(index);
    // Base 0 stands for an unknown address and matches nothing, even if a port reports it. The
    // returned pointers are the library's own, not copies.
    if (info.basePort == basePort && basePort != 0)
      return {info.name, info.node, info.kernelListed, states_[index] == PortState::Open};
  }
  return {nullptr, nullptr, false, false};
}

// Both inByte and outByte come through here, so whichever touches a port first opens it. offset is
// set once a port's range holds the address, even if that port then proves unusable.
int ParallelPortIo::usablePortAt(uint16_t address, uint16_t& offset) {
  for (int index = 0; index < portCount(); ++index) {
    const uint16_t base = library_.portInfo(index).basePort;
    // A base of 378h covers 378h to 37Ah. The test for a lower address must stay, because the
    // subtraction would go negative and pass the range check.
    if (base == 0 || address < base || address - base >= port_lines::REGISTER_COUNT) continue;
    offset = static_cast<uint16_t>(address - base);
    // Opening is tried once per port. A failure is remembered as Unusable, so a program that polls
    // the port does not repeat the message or wait for a claim again.
    if (states_[index] == PortState::NotOpened) {
      int reason = 0;
      // Lives until the end of this block, so it covers the claim, which can wait for another
      // driver.
      const ClaimWaitNotice notice(errorFd_);
      const ParportLibrary::OpenResult result = library_.openAndClaim(index, reason);
      if (result == ParportLibrary::OpenResult::Opened) {
        states_[index] = PortState::Open;
      } else {
        states_[index] = PortState::Unusable;
        reportUnusable(index, result, reason);
      }
    }
    // The first port whose range holds the address decides; later ones are not tried if it is
    // unusable.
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
      // The sign is tested before the conversion: -1 would otherwise become FFh and then, with
      // BUSY inverted, 7Fh instead of an empty bus.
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
      // The whole byte is kept, including bits that never reach the lines, so a read gives back
      // exactly what was written.
      lastControl_[index] = value;
      library_.writeControlLines(index, controlLinesFromRegister(value));
      break;
    default:
      break;  // the status register is read-only
  }
}
