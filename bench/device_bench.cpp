// How much the software device costs per port access, against a port that does nothing, and
// how much faster than real time a whole demo runs on it.
#include <benchmark/benchmark.h>
#include <setjmp.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/sound_files.h"
#include "device/sound_renderer.h"
#include "device/virtual_bus.h"
#include "dos_machine/dos_machine.h"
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

// One whole demo on a software device, to its end.
struct FinishedRun {
  FinishedRun() : device(QuavexSettings{}, input) {
    bus.attach(device);
    QuietConsole console;
    jmp_buf end;
    console.end = &end;
    if (setjmp(end) == 0) runDemoProgram(bus, console, *buffer);
    bus.settle();
    good = console.lastExitCode == 0 && device.violationCount() == 0;
  }
  std::unique_ptr<SoundBuffer> buffer = std::make_unique<SoundBuffer>();
  WarbleSource input{8000};
  QuavexDevice device;
  VirtualBus bus;
  bool good = false;
};

// Seconds of sound made from a finished run: FM synthesis, DAC, mixing, rate conversion, file.
double renderToWav(const FinishedRun& run) {
  WavFileSink wav("/tmp/quavex-bench.wav", SoundRenderer::OUTPUT_RATE_HZ);
  SoundRenderer renderer(run.device, wav);
  renderer.renderUntil(run.bus.nowNs() + 1000000000);
  renderer.finish();
  return static_cast<double>(renderer.framesWritten()) / renderer.outputRateHz();
}

// Seconds per wall second: how many times faster than real time. A second of sound then costs
// 1000 over this many wall milliseconds.
void reportTimesRealTime(benchmark::State& state, double seconds) {
  state.counters["times_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_WholeDemoRun(benchmark::State& state) {
  double deviceSeconds = 0;
  for (auto _ : state) {
    FinishedRun run;
    if (!run.good) state.SkipWithError("bad run");
    deviceSeconds += static_cast<double>(run.bus.nowNs()) / 1e9;
  }
  reportTimesRealTime(state, deviceSeconds);
}
BENCHMARK(BM_WholeDemoRun)->Unit(benchmark::kMillisecond);

void BM_WholeRunRenderedToWav(benchmark::State& state) {
  double soundSeconds = 0;
  for (auto _ : state) soundSeconds += renderToWav(FinishedRun());
  reportTimesRealTime(state, soundSeconds);
}
BENCHMARK(BM_WholeRunRenderedToWav)->Unit(benchmark::kMillisecond);

void BM_RenderFinishedRunToWav(benchmark::State& state) {
  const FinishedRun run;
  double soundSeconds = 0;
  for (auto _ : state) soundSeconds += renderToWav(run);
  reportTimesRealTime(state, soundSeconds);
}
BENCHMARK(BM_RenderFinishedRunToWav)->Unit(benchmark::kMillisecond);

// QUAVEX.COM itself on the emulated PC against the same device, in times real time and as a
// multiple of the built-in program's run measured beside it.
void BM_WholeDosProgramRun(benchmark::State& state) {
  std::vector<uint8_t> image;
  std::string why;
  if (!DosMachine::loadComFile(QUAVEX_COM_PATH, image, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto nativeStart = std::chrono::steady_clock::now();
  { FinishedRun native; }
  const double nativeS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - nativeStart).count();
  double deviceSeconds = 0, wallS = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    WarbleSource input(8000);
    QuavexDevice device(QuavexSettings{}, input);
    VirtualBus bus;
    bus.attach(device);
    QuietConsole console;
    const DosMachine::Outcome outcome = DosMachine::run(image, bus, console, 1000000000);
    if (!outcome.ended || outcome.exitCode != 0 || device.violationCount() != 0)
      state.SkipWithError("bad run");
    deviceSeconds += static_cast<double>(bus.nowNs()) / 1e9;
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  reportTimesRealTime(state, deviceSeconds);
  state.counters["times_the_built_in_run"] =
      wallS / static_cast<double>(state.iterations()) / nativeS;
}
BENCHMARK(BM_WholeDosProgramRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
