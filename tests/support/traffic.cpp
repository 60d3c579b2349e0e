// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/traffic.h"

#include <stdio.h>

#include "core/port_io.h"
#include "tests/support/access_trace.h"

// Writes port traffic as text, reads such text back, and reduces a recorded trace to what matters
// to a device. The builders format single runs, and one parser unfolds a text into accesses that
// are either folded into a new trace or made on a port. The reduction works on the trace's runs
// directly, carrying the current line state and the byte waiting for its strobe from one run to
// the next.
std::string hex2(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string out(uint16_t port, uint8_t value, uint64_t times) {
  return AccessTrace::formatRun({{true, port, value}, times});
}

std::string in(uint16_t port, uint8_t value, uint64_t times) {
  return AccessTrace::formatRun({{false, port, value}, times});
}

std::string handshakeStart(uint16_t base) {
  const uint16_t control = static_cast<uint16_t>(base + 2);
  return out(base, 0xFF) + out(control, 0x0F, 16) + out(control, 0x05, 16) + out(control, 0x04, 2);
}

namespace {
// Calls back for every access of a traffic text, runs unfolded.
template <typename Visit>
void forEachAccess(const std::string& traffic, Visit&& visit) {
  size_t start = 0;
  while (start < traffic.size()) {
    const size_t end = traffic.find('\n', start);
    const std::string line = traffic.substr(start, end - start);
    // On a last line without a newline, end is npos; substr has clipped the line to the text, and
    // the loop must stop here.
    start = end == std::string::npos ? traffic.size() : end + 1;
    char direction[4] = {};
    unsigned port = 0, value = 0;
    unsigned long long count = 1;
    // A line without "*count" fills three fields and keeps the count of 1; blank lines fill fewer
    // and are skipped.
    if (sscanf(line.c_str(), "%3s %x %x *%llu", direction, &port, &value, &count) < 3) continue;
    const PortAccess access{direction[0] == 'o', static_cast<uint16_t>(port),
                            static_cast<uint8_t>(value)};
    for (unsigned long long i = 0; i < count; ++i) visit(access);
  }
}
}  // namespace

std::string folded(const std::string& traffic) {
  AccessTrace trace;
  forEachAccess(traffic, [&](const PortAccess& access) { trace.add(access); });
  return trace.text();
}

uint64_t replay(PortIo& port, const std::string& traffic) {
  uint64_t accesses = 0;
  forEachAccess(traffic, [&](const PortAccess& access) {
    if (access.isWrite) {
      port.outByte(access.port, access.value);
    } else {
      port.inByte(access.port);
    }
    ++accesses;
  });
  return accesses;
}

SeenTraffic seenAtTheDevice(const AccessTrace& trace) {
  SeenTraffic seen;
  // Status reads made before the first control write are recorded under this line state.
  uint8_t lineState = 0x05;
  bool bytePending = false;
  uint8_t pendingByte = 0;
  uint64_t readsSinceByte = 0;
  for (const AccessRun& run : trace.runs()) {
    const PortAccess& access = run.access;
    if (access.isWrite && access.port == DATA) {
      seen.dataWritten = true;
      // A new byte before any strobe replaces the one pending. Data 11h, three status reads, then
      // control 0Dh gives {11h, 0Dh, 3}.
      bytePending = true;
      pendingByte = access.value;
      readsSinceByte = 0;
    } else if (access.isWrite && access.port == CONTROL) {
      lineState = access.value;
      const bool strobe =
          lineState == 0x07 || lineState == 0x0D || lineState == 0x09 || lineState == 0x03;
      if (strobe && bytePending) {
        seen.strobedBytes.push_back({pendingByte, lineState, readsSinceByte});
        // A repeated strobe then adds no second byte.
        bytePending = false;
      }
    } else if (!access.isWrite && access.port == STATUS) {
      readsSinceByte += run.count;
      if (seen.reads.empty() || !(seen.reads.back() == SeenRead{lineState, access.value}))
        seen.reads.push_back({lineState, access.value});
    }
  }
  seen.lastLineState = lineState;
  return seen;
}
