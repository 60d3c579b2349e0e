// SPDX-License-Identifier: GPL-2.0-or-later
// The demo in a web page: the program core, unchanged, on the software Quavex and its sound,
// compiled to WebAssembly. A run is made whole, as quavex-sim makes one without a terminal (the
// key comes at once, the wait taking the key delay of device time); the page is given the
// program's standard output, the screen's digits, the exit code and the sound at 48 kHz.
#include <emscripten/emscripten.h>
#include <setjmp.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/sample_source.h"
#include "device/sound_renderer.h"
#include "device/virtual_bus.h"

namespace {

// After the program ends the sound goes on a little, as quavex-sim lets it.
constexpr uint64_t SOUND_TAIL_NS = 1000000000;
constexpr uint64_t KEY_DELAY_NS = 500000000;

class PageConsole final : public Console {
 public:
  explicit PageConsole(VirtualBus& bus) : bus_(bus) {}
  void writeText(const char* message) override {
    for (const char* c = message; *c != '$' && *c != '\0'; ++c) output += *c;
    panel.append(output, panelSeen_, std::string::npos);
    panelSeen_ = output.size();
  }
  void teletype(char character) override {
    screen += character;
    panel += character;
  }
  void waitKey() override { bus_.passTime(KEY_DELAY_NS); }
  [[noreturn]] void exitProgram(uint8_t code) override {
    exitCode = code;
    longjmp(end, 1);
  }

  std::string output;  // standard output: the program's messages
  std::string screen;  // what went straight to the screen: the version digits
  std::string panel;   // both, in the order the terminal shows them
  int exitCode = -1;
  jmp_buf end;

 private:
  VirtualBus& bus_;
  size_t panelSeen_ = 0;
};

class MemorySink final : public SoundSink {
 public:
  void write(const int16_t* data, size_t count) override {
    frames.insert(frames.end(), data, data + count);
  }
  std::vector<int16_t> frames;
};

struct Run {
  std::string output, screen, panel;
  int exitCode = -1;
  uint64_t deviceTimeNs = 0, accesses = 0, violations = 0;
  std::vector<int16_t> sound;
};
Run lastRun;

}  // namespace

extern "C" {

// One whole run; the faults as quavex-sim's options have them (0: none).
EMSCRIPTEN_KEEPALIVE int quavex_run(int noDevice, double unplugAfter, int busyStuckFrom,
                                    int slowFactor, int neverBlockReady) {
  QuavexSettings settings;
  settings.unplugAfterAccesses = static_cast<uint64_t>(unplugAfter);
  settings.busyStuckFrom = static_cast<uint32_t>(busyStuckFrom);
  settings.busyFactor = slowFactor > 0 ? static_cast<uint32_t>(slowFactor) : 1;
  settings.neverBlockReady = neverBlockReady != 0;
  VirtualBus bus;
  WarbleSource input(settings.sampleRateHz);
  QuavexDevice device(settings, input);
  if (noDevice == 0) bus.attach(device);
  MemorySink sink;
  SoundRenderer renderer(device, sink);
  PageConsole console(bus);
  const auto buffer = std::make_unique<SoundBuffer>();
  // The program ends through the console, which jumps back here.
  if (setjmp(console.end) == 0) runDemoProgram(bus, console, *buffer, STANDARD_PROBES);
  bus.settle();
  renderer.renderUntil(bus.nowNs() + SOUND_TAIL_NS);
  renderer.finish();
  lastRun.output = console.output;
  lastRun.screen = console.screen;
  lastRun.panel = console.panel;
  lastRun.exitCode = console.exitCode;
  lastRun.deviceTimeNs = bus.nowNs();
  lastRun.accesses = bus.accessCount();
  lastRun.violations = noDevice == 0 ? device.violationCount() : 0;
  lastRun.sound = std::move(sink.frames);
  return lastRun.exitCode;
}

EMSCRIPTEN_KEEPALIVE const char* quavex_output() {
  return lastRun.output.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* quavex_screen() {
  return lastRun.screen.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* quavex_panel() {
  return lastRun.panel.c_str();
}
EMSCRIPTEN_KEEPALIVE double quavex_device_time_ns() {
  return double(lastRun.deviceTimeNs);
}
EMSCRIPTEN_KEEPALIVE double quavex_accesses() {
  return double(lastRun.accesses);
}
EMSCRIPTEN_KEEPALIVE double quavex_violations() {
  return double(lastRun.violations);
}
EMSCRIPTEN_KEEPALIVE const int16_t* quavex_sound() {
  return lastRun.sound.data();
}
EMSCRIPTEN_KEEPALIVE double quavex_sound_frames() {
  return double(lastRun.sound.size());
}

}  // extern "C"
