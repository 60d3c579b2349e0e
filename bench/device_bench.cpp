// How much the software device costs per port access, against a port that does nothing, and
// how much faster than real time a whole demo runs on it.
#include <benchmark/benchmark.h>
#include <setjmp.h>
#include <stdlib.h>

#include <memory>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/sound_files.h"
#include "device/sound_renderer.h"
#include "device/virtual_bus.h"
#include "link/device_link.h"

namespace {

// Never busy, always ready: the cheapest port the link can run on.
class NullPort final : public PortIo {
 public:
  uint8_t inByte(uint16_t) override {
    ++accesses;
    return 0x10;
  }
  void outByte(uint16_t, uint8_t) override { ++accesses; }
  uint64_t accesses = 0;
};

// Jumps back to the benchmark when the program ends; the console itself does nothing.
class QuietConsole final : public Console {
 public:
  void writeText(const char*) override {}
  void teletype(char) override {}
  void waitKey() override {}
  [[noreturn]] void exitProgram(uint8_t exitCode) override {
    lastExitCode = exitCode;
    if (end == nullptr) abort();
    longjmp(*end, 1);
  }
  jmp_buf* end = nullptr;
  int lastExitCode = -1;
};

const uint8_t BLOCK[256] = {};

// One playback block and the ready wait after it, as the playback demo streams.
void streamBlock(DeviceLink& link) {
  const uint8_t* position = BLOCK;
  link.writeBlock(position, 256);
  link.waitBlockReady();
}

void BM_StreamingOnNullPort(benchmark::State& state) {
  NullPort port;
  QuietConsole console;
  DeviceLink link(port, console);
  for (auto _ : state) streamBlock(link);
  state.counters["accesses_per_s"] =
      benchmark::Counter(static_cast<double>(port.accesses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamingOnNullPort);

void BM_StreamingOnDevice(benchmark::State& state) {
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  VirtualBus bus;
  bus.attach(device);
  QuietConsole console;
  DeviceLink link(bus, console);
  link.sendCommand(CMD_PLAY);
  link.sendCommand(START_PARAM);
  const uint64_t before = bus.accessCount();
  for (auto _ : state) streamBlock(link);
  state.counters["accesses_per_s"] = benchmark::Counter(
      static_cast<double>(bus.accessCount() - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamingOnDevice);

void BM_WholeDemoRun(benchmark::State& state) {
  auto buffer = std::make_unique<SoundBuffer>();
  double deviceSeconds = 0;
  for (auto _ : state) {
    WarbleSource input(8000);
    QuavexDevice device(QuavexSettings{}, input);
    VirtualBus bus;
    bus.attach(device);
    QuietConsole console;
    jmp_buf end;
    console.end = &end;
    if (setjmp(end) == 0) runDemoProgram(bus, console, *buffer);
    bus.settle();
    deviceSeconds += static_cast<double>(bus.nowNs()) / 1e9;
    if (console.lastExitCode != 0 || device.violationCount() != 0) state.SkipWithError("bad run");
  }
  // Device seconds per wall second: how many times faster than real time.
  state.counters["times_real_time"] =
      benchmark::Counter(deviceSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeDemoRun)->Unit(benchmark::kMillisecond);

// The whole run and its sound: device, FM synthesis, DAC, mixing, rate conversion, WAV file.
void BM_WholeRunRenderedToWav(benchmark::State& state) {
  auto buffer = std::make_unique<SoundBuffer>();
  double soundSeconds = 0;
  for (auto _ : state) {
    WarbleSource input(8000);
    QuavexDevice device(QuavexSettings{}, input);
    VirtualBus bus;
    bus.attach(device);
    QuietConsole console;
    jmp_buf end;
    console.end = &end;
    if (setjmp(end) == 0) runDemoProgram(bus, console, *buffer);
    bus.settle();
    WavFileSink wav("/tmp/quavex-bench.wav", SoundRenderer::OUTPUT_RATE_HZ);
    SoundRenderer renderer(device, wav);
    renderer.renderUntil(bus.nowNs() + 1000000000);
    renderer.finish();
    soundSeconds += static_cast<double>(renderer.framesWritten()) / renderer.outputRateHz();
  }
  state.counters["times_real_time"] = benchmark::Counter(soundSeconds, benchmark::Counter::kIsRate);
  // Wall milliseconds per second of sound is 1000 over the factor above.
}
BENCHMARK(BM_WholeRunRenderedToWav)->Unit(benchmark::kMillisecond);

// The rendering alone, from a finished run's device: what making the sound costs.
void BM_RenderFinishedRunToWav(benchmark::State& state) {
  auto buffer = std::make_unique<SoundBuffer>();
  WarbleSource input(8000);
  QuavexDevice device(QuavexSettings{}, input);
  VirtualBus bus;
  bus.attach(device);
  QuietConsole console;
  jmp_buf end;
  console.end = &end;
  if (setjmp(end) == 0) runDemoProgram(bus, console, *buffer);
  bus.settle();
  double soundSeconds = 0;
  for (auto _ : state) {
    WavFileSink wav("/tmp/quavex-bench.wav", SoundRenderer::OUTPUT_RATE_HZ);
    SoundRenderer renderer(device, wav);
    renderer.renderUntil(bus.nowNs() + 1000000000);
    renderer.finish();
    soundSeconds += static_cast<double>(renderer.framesWritten()) / renderer.outputRateHz();
  }
  state.counters["times_real_time"] = benchmark::Counter(soundSeconds, benchmark::Counter::kIsRate);
  // Wall milliseconds per second of sound is 1000 over the factor above.
}
BENCHMARK(BM_RenderFinishedRunToWav)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
