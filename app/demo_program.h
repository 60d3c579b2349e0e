#pragma once

#include <stdint.h>

#include "demos/sound_buffer.h"
#include "link/device_link.h"
#include "platform/console.h"
#include "platform/port_io.h"

constexpr uint8_t PROBE_PORT_COUNT = 3;
extern const uint16_t PROBE_PORTS[PROBE_PORT_COUNT];

// The whole run: banner, detection, version, FM scale, clip playback, recording and its
// playback, closing message. Ends through console.exitProgram and does not return.
[[noreturn]] void runDemoProgram(PortIo& io, Console& console, SoundBuffer& buffer);

// Returns with basePort at the first probe address whose handshake answers the signature;
// when none does, reports it and ends the run.
void detectDevice(DeviceLink& link, Console& console);
void reportVersion(DeviceLink& link, Console& console);
void printHexByte(Console& console, uint8_t value);

// The program's one sound buffer, for the hosts' entry points.
extern SoundBuffer soundBuffer;
