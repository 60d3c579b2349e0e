// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The registers of a port at 378h, where the tests' link and device sit.
constexpr uint16_t DATA = 0x378, STATUS = 0x379, CONTROL = 0x37A;

// A byte as two uppercase hexadecimal digits, as traces and the device's messages write it.
std::string hex2(unsigned value);

// Expected port traffic in the folded trace form, built from readable pieces.
std::string out(uint16_t port, uint8_t value, uint64_t times = 1);
std::string in(uint16_t port, uint8_t value, uint64_t times = 1);

// The reset handshake up to its poll: FFh on data, 0Fh x16, 05h x16, 04h x2 on control.
std::string handshakeStart(uint16_t base);

// The same traffic with neighbouring runs of one access joined, as a trace folds them.
std::string folded(const std::string& traffic);

// Makes the accesses of a traffic text on the port, in order; reads are made and their values
// ignored. Returns how many accesses were made.
uint64_t replay(class PortIo& port, const std::string& traffic);

// What a device sees of a stretch of traffic at 378h: each status read with the line state it
// was taken under, and each data byte with the line state the host strobed it with (the first
// control value after it that is a strobe of the device's). Counts of repeated writes are left
// out: these are the facts a device depends on, whatever the link's own pattern of writes.
struct SeenRead {
  uint8_t lineState;
  uint8_t value;
  bool operator==(const SeenRead& other) const {
    return lineState == other.lineState && value == other.value;
  }
};
struct SeenByte {
  uint8_t byte;
  uint8_t strobe;
  uint64_t readsBefore;  // status reads between putting the byte out and strobing it
  bool operator==(const SeenByte& other) const {
    return byte == other.byte && strobe == other.strobe && readsBefore == other.readsBefore;
  }
};
struct SeenTraffic {
  std::vector<SeenRead> reads;  // repeats of one read folded into one
  std::vector<SeenByte> strobedBytes;
  uint8_t lastLineState = 0;
  bool dataWritten = false;
};
SeenTraffic seenAtTheDevice(const class AccessTrace& trace);
