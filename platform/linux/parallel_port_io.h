// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/port_io.h"

// The seam between the port registers and the parallel-port library, so that the address
// mapping and the failure paths can be exercised without a port. Values here are line levels,
// as the library speaks them, not register values.
class ParportLibrary {
 public:
  struct PortInfo {
    uint16_t basePort;
    // The kernel's name of the port (parport0), or the library's for a guessed one.
    const char* name;
    // Listed by the kernel, as opposed to guessed at a standard address by the library.
    bool kernelListed;
    // The file the library reaches the port through (/dev/parport0), or null.
    const char* node = nullptr;
  };
  enum class OpenResult : uint8_t { Opened, CannotOpen, NoRawAccess };

  virtual int portCount() const = 0;
  virtual PortInfo portInfo(int index) const = 0;
  // Opens and claims the port for raw pin access; waits while another driver holds it.
  // errnoAfter gets the system's reason for CannotOpen (ENOENT: the node is missing).
  virtual OpenResult openAndClaim(int index, int& errnoAfter) = 0;
  // Reads give the line levels, or a negative number when the library fails.
  virtual int readData(int index) = 0;
  virtual void writeData(int index, uint8_t value) = 0;
  virtual int readStatusLines(int index) = 0;
  virtual void writeControlLines(int index, uint8_t lines) = 0;

 protected:
  ~ParportLibrary() = default;
};

// Register values from and to the library's values. The status register has BUSY inverted; the
// control register has STROBE, AUTOFD and SELECTIN inverted, and only its bits 0 to 3 reach the
// lines.
uint8_t statusRegisterFromLines(uint8_t lines);
uint8_t controlLinesFromRegister(uint8_t control);

// The PC's parallel ports as I/O ports: base, base+1 and base+2 of every port the library
// knows. An address with no port behaves like an empty ISA bus (reads FFh, writes go
// nowhere). A port is opened and claimed on its first access and kept for the run. On errorFd,
// one line for each problem, after which the run goes on as specified: a listed port that
// cannot be opened (then absent); a claim that waits because another driver holds the port.
class ParallelPortIo final : public PortIo {
 public:
  static constexpr int MAX_PORTS = 8;

  ParallelPortIo(ParportLibrary& library, int errorFd);

  uint8_t inByte(uint16_t port) override;
  void outByte(uint16_t port, uint8_t value) override;

  // After "Quavex not detected!": on errorFd, why the device may not have been found there:
  // the kernel lists no port at all; it lists ports where the default detection does not look
  // (onlyAddress 0); it lists none at the one address the user gave.
  void explainNotDetected(uint16_t onlyAddress);

  // The port at a base address, as the run found it, for a report.
  struct PortUse {
    const char* name;  // null: the library knows no port there
    const char* node;  // null: none, or not known
    bool kernelListed;
    bool opened;  // opened and claimed for the run
  };
  PortUse portAt(uint16_t basePort) const;

 private:
  enum class PortState : uint8_t { NotOpened, Open, Unusable };
  // The port whose registers hold the address, open and claimed, or -1.
  int usablePortAt(uint16_t address, uint16_t& offset);
  void reportUnusable(int index, ParportLibrary::OpenResult result, int reason);
  int portCount() const {
    return library_.portCount() < MAX_PORTS ? library_.portCount() : MAX_PORTS;
  }

  ParportLibrary& library_;
  int errorFd_;
  PortState states_[MAX_PORTS] = {};
  // The control register cannot be read back through the library, so a read of it answers
  // the last value written. Nothing in the program reads it.
  uint8_t lastControl_[MAX_PORTS] = {};
};
