// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The parallel ports as the kernel lists them in /proc/sys/dev/parport/, read without opening,
// claiming or otherwise touching any port.
struct KernelPort {
  std::string name;  // parport0
  uint16_t basePort = 0;
  std::string modes;  // PCSPP,TRISTATE,EPP, as the kernel writes them
};

// In the kernel's order (parport0, parport1, ...). Empty when the kernel lists none, or has no
// listing at all (no parport driver loaded).
std::vector<KernelPort> listKernelPorts();

// Whether a name is one the kernel gives a port: "parport" and its number.
bool isKernelPortName(const std::string& name);
// The port's node: /dev/parport0 for parport0.
std::string nodeOf(const std::string& portName);

// Whether this user can open the port's node (/dev/parport0): 0, or the system's reason.
int nodeOpenError(const std::string& portName);

// What to do about a node that cannot be opened for that reason, for a line of its own:
// "the ppdev driver is not loaded (sudo modprobe ppdev)".
std::string nodeAdvice(const std::string& portName, int reason);

// The line for a machine whose kernel lists no parallel port.
extern const char NO_KERNEL_PORT_LINE[];
