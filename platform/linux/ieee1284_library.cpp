// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/linux/ieee1284_library.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/linux/claim_wait_notice.h"
#include "platform/linux/kernel_ports.h"

// Puts libieee1284 behind the ParportLibrary interface. The ports are found once at construction;
// openAndClaim makes one usable and marks it in claimed_, and the register calls then pass that
// port's handle to the library. The destructor works from the same marks, so it gives back exactly
// the ports still held. Indexes are not checked here: callers stay below portCount() and claim a
// port before they read or write it.
Ieee1284Library::Ieee1284Library(int errorFd) {
  // The library claims the ports while it looks them over: one held by another driver makes
  // it wait here already.
  const ClaimWaitNotice notice(errorFd);
  found_ = ieee1284_find_ports(&ports_, 0) == E1284_OK;
}

Ieee1284Library::~Ieee1284Library() {
  if (!found_) return;
  for (int index = 0; index < portCount(); ++index) {
    if (!claimed_[index]) continue;
    // A failed openAndClaim has closed its port already, so only claimed ones are left to release,
    // and then close.
    ieee1284_release(ports_.portv[index]);
    ieee1284_close(ports_.portv[index]);
  }
  // The list goes last, because the handles used above belong to it.
  ieee1284_free_ports(&ports_);
}

int Ieee1284Library::portCount() const {
  if (!found_) return 0;
  // The cap keeps an index inside claimed_, which has MAX_PORTS entries.
  return ports_.portc < ParallelPortIo::MAX_PORTS ? ports_.portc : ParallelPortIo::MAX_PORTS;
}

ParportLibrary::PortInfo Ieee1284Library::portInfo(int index) const {
  const struct parport* port = ports_.portv[index];
  PortInfo info;
  // An address too wide for 16 bits becomes 0, which ParallelPortIo matches to no access.
  info.basePort = port->base_addr <= 0xFFFF ? static_cast<uint16_t>(port->base_addr) : 0;
  info.name = port->name != nullptr ? port->name : "";
  // The library's guesses at the standard addresses are named by their address.
  info.kernelListed = port->name != nullptr && isKernelPortName(port->name);
  info.node = port->filename;
  return info;
}

ParportLibrary::OpenResult Ieee1284Library::openAndClaim(int index, int& errnoAfter) {
  struct parport* port = ports_.portv[index];
  int capabilities = 0;
  if (ieee1284_open(port, 0, &capabilities) != E1284_OK) {
    // The library's error codes are not errno values, so the node is tried once more for the
    // system's reason. That is 0 when the node itself opens.
    errnoAfter = port->name != nullptr ? nodeOpenError(port->name) : 0;
    return OpenResult::CannotOpen;
  }
  if ((capabilities & CAP1284_RAW) == 0) {
    ieee1284_close(port);
    return OpenResult::NoRawAccess;
  }
  if (ieee1284_claim(port) != E1284_OK) {
    errnoAfter = port->name != nullptr ? nodeOpenError(port->name) : 0;
    ieee1284_close(port);
    return OpenResult::CannotOpen;
  }
  claimed_[index] = true;
  return OpenResult::Opened;
}

int Ieee1284Library::readData(int index) {
  return ieee1284_read_data(ports_.portv[index]);
}

void Ieee1284Library::writeData(int index, uint8_t value) {
  ieee1284_write_data(ports_.portv[index], value);
}

int Ieee1284Library::readStatusLines(int index) {
  return ieee1284_read_status(ports_.portv[index]);
}

void Ieee1284Library::writeControlLines(int index, uint8_t lines) {
  ieee1284_write_control(ports_.portv[index], lines);
}
