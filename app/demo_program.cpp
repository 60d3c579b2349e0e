// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/demo_program.h"

#include "demos/fm_demo.h"
#include "demos/pcm_demos.h"

namespace {
constexpr char MSG_BANNER[] =
    "\r\nKestrane Quavex Demonstration Program.\r\n"
    "FM synthesis, PCM playback and PCM recording on the parallel port.\r\n$";
constexpr char MSG_NOT_DETECTED[] = "Quavex not detected!\r\n$";
constexpr char MSG_ALL_DONE[] = "\r\nAll done\r\n$";
constexpr char MSG_VERSION[] = "Quavex, version $";
constexpr char MSG_LINE_END[] = "\r\n$";
constexpr uint8_t EXIT_OK = 0;
}  // namespace

// Each message spells its address out by hand, so a change to STANDARD_PORT_ADDRESSES or its order
// needs the same change here.
const ProbePort STANDARD_PORTS[STANDARD_PORT_COUNT] = {
    {protocol::STANDARD_PORT_ADDRESSES[0], "Quavex detected at 378h!\r\n$"},
    {protocol::STANDARD_PORT_ADDRESSES[1], "Quavex detected at 278h!\r\n$"},
    {protocol::STANDARD_PORT_ADDRESSES[2], "Quavex detected at 3BCh!\r\n$"},
};
const ProbeList STANDARD_PROBES = {STANDARD_PORTS, STANDARD_PORT_COUNT, nullptr};

SoundBuffer soundBuffer;

void runDemoProgram(PortIo& io, Console& console, SoundBuffer& buffer, const ProbeList& probes) {
  // The clip has to be in place before runPlaybackDemo, and runRecordDemo later overwrites it, so
  // each run loads it afresh.
  loadBuiltInClip(buffer);
  DeviceLink link(io, console);
  console.writeText(MSG_BANNER);
  // Returns only when a device answered, so the steps below use link.basePort without a check.
  detectDevice(link, console, probes);
  reportVersion(link, console);
  runFmDemo(link, console);
  runPlaybackDemo(link, console, buffer);
  runRecordDemo(link, console, buffer);
  console.writeText(MSG_ALL_DONE);
  console.exitProgram(EXIT_OK);
  __builtin_unreachable();  // exitProgram does not return, through the interface too
}

void detectDevice(DeviceLink& link, Console& console, const ProbeList& probes) {
  for (uint8_t i = 0; i < probes.count; ++i) {
    // Set before the handshake, which has to go to the address under test.
    link.basePort = probes.ports[i].basePort;
    if (link.resetHandshake() == DeviceLink::ID_SIGNATURE) {
      console.writeText(probes.ports[i].foundMessage);
      link.pause();
      return;
    }
  }
  // Reached when no address answered, or at once when probes.count is 0.
  console.writeText(MSG_NOT_DETECTED);
  if (probes.afterNotDetected != nullptr) probes.afterNotDetected();
  // The exit code is 0 here as well, so only the message tells this ending from a full run.
  console.exitProgram(EXIT_OK);
}

// The heading and line end go to standard output, the digits straight to the screen, so a
// redirected run keeps the line without its digits. A missing reply is printed all the same.
void reportVersion(DeviceLink& link, Console& console) {
  console.writeText(MSG_VERSION);
  link.sendCommand(CMD_VERSION);
  link.waitReply();
  printHexByte(console, link.readReplyByte());
  // The version comes as two bytes, and each gets its own wait before it is read.
  link.waitReply();
  printHexByte(console, link.readReplyByte());
  console.writeText(MSG_LINE_END);
}

// High nibble first, with leading zeros kept: 3Ch picks digits 3 and 12 and prints 3C, 05h prints
// 05.
void printHexByte(Console& console, uint8_t value) {
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  console.teletype(HEX_DIGITS[value >> 4]);
  console.teletype(HEX_DIGITS[value & 0x0F]);
}
