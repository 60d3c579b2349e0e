// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include "core/console.h"
#include "core/port_io.h"
#include "demos/fm_demo.h"
#include "demos/sound_buffer.h"
#include "link/device_link.h"

// One place the program looks for the device, and what it says on finding it there.
struct ProbePort {
  uint16_t basePort;
  const char* foundMessage;  // "Quavex detected at 378h!\r\n$"
};

// Where the program looks for the device, in order: its host chooses.
struct ProbeList {
  const ProbePort* ports;
  uint8_t count;
  // Called after "Quavex not detected!" and before the run ends, for a host that can say why
  // (null: nothing more is said).
  void (*afterNotDetected)();
};

// The PC's three standard parallel-port addresses, in the order the program looks at them.
using protocol::STANDARD_PORT_COUNT;
extern const ProbePort STANDARD_PORTS[STANDARD_PORT_COUNT];
extern const ProbeList STANDARD_PROBES;

// The whole run: banner, detection, version, FM scale, clip playback, recording and its
// playback, closing message. Ends through console.exitProgram and does not return.
[[noreturn]] void runDemoProgram(PortIo& io, Console& console, SoundBuffer& buffer,
                                 const ProbeList& probes);

// Returns with basePort at the first probe address whose handshake answers the signature;
// when none does, reports it and ends the run.
void detectDevice(DeviceLink& link, Console& console, const ProbeList& probes);
void reportVersion(DeviceLink& link, Console& console);
void printHexByte(Console& console, uint8_t value);

// The program's one sound buffer, for the hosts' entry points.
extern SoundBuffer soundBuffer;
