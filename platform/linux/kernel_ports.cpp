// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/linux/kernel_ports.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {
// Reads the kernel's parport listing from /proc and works out why a port's device node may not
// open. listKernelPorts keeps the directory entries whose names pass isKernelPortName, reads each
// one's address and modes, and sorts them by number. nodeOpenError tries a node and returns an
// errno value, which nodeAdvice turns into a hint for the user. No state is kept, so each call
// sees the system as it is then.
constexpr char LISTING[] = "/proc/sys/dev/parport";
constexpr char PORT_PREFIX[] = "parport";
constexpr char NODE_DIRECTORY[] = "/dev/";

// A file that is missing, unreadable or empty gives an empty string, so callers need no separate
// error path.
std::string firstLineOf(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return "";
  char line[256] = "";
  if (fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
  fclose(file);
  line[strcspn(line, "\n")] = '\0';
  return line;
}

// parport2 before parport10.
bool kernelOrder(const KernelPort& a, const KernelPort& b) {
  // sizeof counts the terminating zero too: 8 - 1 = 7 characters to skip. Sorting relies on every
  // name having passed isKernelPortName.
  const size_t skip = sizeof PORT_PREFIX - 1;
  return strtoul(a.name.c_str() + skip, nullptr, 10) < strtoul(b.name.c_str() + skip, nullptr, 10);
}
}  // namespace

bool isKernelPortName(const std::string& name) {
  const size_t prefix = sizeof PORT_PREFIX - 1;
  // "parport" alone is refused here, since at least one digit must follow.
  if (name.size() <= prefix || name.compare(0, prefix, PORT_PREFIX) != 0) return false;
  return name.find_first_not_of("0123456789", prefix) == std::string::npos;
}

std::string nodeOf(const std::string& portName) {
  return NODE_DIRECTORY + portName;
}

std::vector<KernelPort> listKernelPorts() {
  std::vector<KernelPort> ports;
  DIR* listing = opendir(LISTING);
  if (listing == nullptr) return ports;
  while (const dirent* entry = readdir(listing)) {
    // Beside the ports the listing holds "default", the settings for new ones.
    const char* name = entry->d_name;
    if (!isKernelPortName(name)) continue;
    const std::string directory = std::string(LISTING) + "/" + name;
    // The base address and the high one, in decimal: "53264\t53268".
    const std::string base = firstLineOf(directory + "/base-addr");
    char* end = nullptr;
    // Parsing stops at the tab, so "53264\t53268" gives 53264, which is D010h.
    const unsigned long address = strtoul(base.c_str(), &end, 10);
    // An entry whose file holds no number, or one beyond 16 bits, is left out of the list.
    if (end == base.c_str() || address > 0xFFFF) continue;
    KernelPort port;
    port.name = name;
    port.basePort = static_cast<uint16_t>(address);
    port.modes = firstLineOf(directory + "/modes");
    ports.push_back(port);
  }
  closedir(listing);
  // readdir promises no order.
  std::sort(ports.begin(), ports.end(), kernelOrder);
  return ports;
}

int nodeOpenError(const std::string& portName) {
  const std::string node = nodeOf(portName);
  // Opening the node claims nothing: ppdev takes the port only when asked to.
  const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string nodeAdvice(const std::string& portName, int reason) {
  if (reason == ENOENT)
    return "the kernel lists " + portName +
           ", but the ppdev driver is not loaded (sudo modprobe ppdev)";
  if (reason == EACCES || reason == EPERM)
    return "to use it without root, add your user to the lp group (sudo usermod -a -G lp "
           "USERNAME) and log in again";
  // For other reasons there is no advice; callers test for the empty string and then leave out the
  // "; " too.
  return "";
}

const char NO_KERNEL_PORT_LINE[] =
    "the kernel lists no parallel port: this PC needs one (a PCI or PCIe card, if its board has "
    "none) and its driver loaded (sudo modprobe parport_pc)";
