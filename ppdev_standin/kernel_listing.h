// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

// Where quavex-sim --ppdev makes the listing and the node of COMMAND's port (mkdtemp's prefix).
constexpr char PPDEV_ROOT_PREFIX[] = "/tmp/quavex-ppdev-";

// A parallel port as the kernel lists it under /proc/sys/dev/parport/NAME/, written as files
// under `listing`: base and high base in decimal, tab-separated; interrupt 7, no DMA; a
// PC-style port's modes.
inline void writeKernelListing(const std::string& listing, const std::string& name, uint16_t base) {
  const std::string dir = listing + "/" + name;
  mkdir(dir.c_str(), 0755);
  const auto put = [&dir](const char* file, const std::string& text) {
    FILE* out = fopen((dir + "/" + file).c_str(), "w");
    if (out == nullptr) return;
    fputs(text.c_str(), out);
    fclose(out);
  };
  put("base-addr", std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
  put("irq", "7\n");
  put("dma", "-1\n");
  put("modes", "PCSPP,TRISTATE\n");
}
