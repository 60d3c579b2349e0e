// SPDX-License-Identifier: GPL-2.0-or-later
// How much the software device costs per port access, against a port that does nothing, and
// how much faster than real time a whole demo runs on it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/demo_program.h"
#include "bench/floors.h"
#include "device/device_log.h"
#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "dos_machine/dos_machine.h"
#include "link/device_link.h"
#include "run/run_builder.h"
#include "sound/background_renderer.h"
#include "sound/fm_synth.h"
#include "sound/sound_files.h"
#include "sound/sound_renderer.h"
#include "traces/trace_file.h"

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
  RunBuilder run;
  run.addDevice(QuavexSettings{});
  VirtualBus& bus = run.bus();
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

struct FinishedRun {
  // observer: sees the accesses of the run, when given; beforeRun: called with the device just
  // before the run starts, when given.
  explicit FinishedRun(BusObserver* observer = nullptr,
                       const std::function<void(QuavexDevice&)>& beforeRun = {})
      : device(run.addDevice(QuavexSettings{})), log(device), bus(run.bus()) {
    if (observer != nullptr) bus.addObserver(*observer);
    if (beforeRun) beforeRun(device);
    const int exitCode = runToEnd(bus);
    bus.settle();
    good = exitCode == 0 && device.violationCount() == 0;
  }
  RunBuilder run;
  QuavexDevice& device;
  DeviceLog log;
  VirtualBus& bus;
  bool good = false;
};

// Seconds of sound made from a finished run: FM synthesis, DAC, mixing, rate conversion, file.
double renderToWav(const FinishedRun& run) {
  WavFileSink wav("/tmp/quavex-bench.wav", SoundRenderer::OUTPUT_RATE_HZ);
  SoundRenderer renderer(run.log.fmWrites(), run.log.dacSamples(), wav);
  renderer.renderUntil(run.bus.nowNs() + 1000000000);
  renderer.finish();
  return static_cast<double>(renderer.framesWritten()) / renderer.outputRateHz();
}

// Seconds of the run (device time, or sound) made in each second the benchmark took, shown as
// run_s=N/s: N is how many times faster than real time. A second of sound then costs 1000 over N
// milliseconds.
void reportTimesRealTime(benchmark::State& state, double seconds) {
  state.counters["run_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const RecordingReads& wholeRunAccesses() {
  static const RecordingReads recorded = [] {
    RecordingReads recording;
    FinishedRun run(&recording);
    return recording;
  }();
  return recorded;
}

// The floors of a whole run: the program on a port that replays the device's reads, and a bare
// loop of as many port calls; the fastest of a few tries of each.
double fastestOfFive(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, secondsOf(work));
  return best;
}
double emptyPortRunSeconds() {
  return fastestOfFive([] {
    ReplayPort port(wholeRunAccesses().reads);
    runToEnd(port);
  });
}
double bareLoopSeconds() {
  const RecordingReads& recorded = wholeRunAccesses();
  return fastestOfFive([&] {
    CountingPort counting;
    bareLoop(counting, recorded.reads.size(), recorded.writes);
  });
}

void BM_WholeDemoRun(benchmark::State& state) {
  const double floorS = emptyPortRunSeconds();
  const double loopS = bareLoopSeconds();
  double deviceSeconds = 0, wallS = 0;
  for (auto _ : state) {
    wallS += secondsOf([&] {
      FinishedRun run;
      if (!run.good) state.SkipWithError("bad run");
      deviceSeconds += static_cast<double>(run.bus.nowNs()) / 1e9;
    });
  }
  reportTimesRealTime(state, deviceSeconds);
  // Against the same accesses on a port that does nothing, measured in the same sitting.
  state.counters["times_the_empty_port"] = wallS / static_cast<double>(state.iterations()) / floorS;
  state.counters["times_the_bare_loop"] = wallS / static_cast<double>(state.iterations()) / loopS;
}
BENCHMARK(BM_WholeDemoRun)->Unit(benchmark::kMillisecond);

void BM_WholeRunRenderedToWav(benchmark::State& state) {
  double soundSeconds = 0;
  for (auto _ : state) soundSeconds += renderToWav(FinishedRun());
  reportTimesRealTime(state, soundSeconds);
}
BENCHMARK(BM_WholeRunRenderedToWav)->Unit(benchmark::kMillisecond);

// The floor of the sound: the FM chip alone on the same register writes at the same times,
// skipping its silent stretches as the renderer does.
double chipAloneSeconds(const FinishedRun& run) {
  return secondsOf([&] {
    FmSynth synth;
    int16_t frames[4096];
    uint64_t done = 0;
    const auto renderTo = [&](uint64_t frame) {
      if (synth.silent()) {
        done = frame;
        return;
      }
      while (done < frame) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(frame - done, 4096));
        synth.render(frames, count);
        done += count;
      }
    };
    for (const FmRegisterWrite& write : run.log.fmWrites()) {
      renderTo(
          static_cast<uint64_t>(static_cast<double>(write.timeNs) * FmSynth::NATIVE_RATE_HZ / 1e9));
      synth.write(write.index, write.value);
    }
    renderTo(static_cast<uint64_t>(static_cast<double>(run.bus.nowNs() + 1000000000) *
                                   FmSynth::NATIVE_RATE_HZ / 1e9));
  });
}

void BM_RenderFinishedRunToWav(benchmark::State& state) {
  const FinishedRun run;
  const double floorS = chipAloneSeconds(run);
  double soundSeconds = 0, wallS = 0;
  for (auto _ : state) wallS += secondsOf([&] { soundSeconds += renderToWav(run); });
  reportTimesRealTime(state, soundSeconds);
  state.counters["times_the_chip_alone"] = wallS / static_cast<double>(state.iterations()) / floorS;
}

// A whole run's trace to a file, against writing as many bytes to the same kind of file.
void BM_WholeRunTraced(benchmark::State& state) {
  const char* path = "/tmp/quavex-bench-trace.txt";
  double deviceSeconds = 0, wallS = 0;
  long bytes = 0;
  for (auto _ : state) {
    wallS += secondsOf([&] {
      FILE* file = fopen(path, "w");
      setvbuf(file, nullptr, _IOFBF, 1 << 16);
      TraceFileWriter trace(file);
      const FinishedRun run(&trace);
      trace.finish();
      bytes = ftell(file);
      fclose(file);
      deviceSeconds += static_cast<double>(run.bus.nowNs()) / 1e9;
    });
  }
  const std::vector<char> piece(1 << 16, 'x');
  const double floorS = secondsOf([&] {
    FILE* file = fopen(path, "w");
    for (long written = 0; written < bytes; written += static_cast<long>(piece.size()))
      fwrite(piece.data(), 1, std::min<size_t>(piece.size(), static_cast<size_t>(bytes - written)),
             file);
    fclose(file);
  });
  unlink(path);
  reportTimesRealTime(state, deviceSeconds);
  state.counters["times_writing_the_bytes"] =
      wallS / static_cast<double>(state.iterations()) / floorS;
}
BENCHMARK(BM_WholeRunTraced)->Unit(benchmark::kMillisecond);

// A whole run with its lines dumped as quavex-sim --vcd does, against the run alone measured in
// the same sitting.
void BM_WholeRunDumped(benchmark::State& state) {
  const char* path = "/tmp/quavex-bench.vcd";
  const double floorS = secondsOf([] { FinishedRun run; });
  double deviceSeconds = 0, wallS = 0;
  for (auto _ : state) {
    wallS += secondsOf([&] {
      FILE* file = fopen(path, "w");
      {
        VcdWriter vcd(file, protocol::STANDARD_PORT_ADDRESSES[0]);
        const FinishedRun run(&vcd);
        deviceSeconds += static_cast<double>(run.bus.nowNs()) / 1e9;
      }
      fclose(file);
    });
  }
  unlink(path);
  reportTimesRealTime(state, deviceSeconds);
  state.counters["times_the_run_alone"] = wallS / static_cast<double>(state.iterations()) / floorS;
}
BENCHMARK(BM_WholeRunDumped)->Unit(benchmark::kMillisecond);

// A whole run with its sound made alongside on threads of its own, as quavex-sim --wav does,
// against the FM chip alone on the same register writes.
void BM_WholeRunWithSoundAlongside(benchmark::State& state) {
  const double floorS = chipAloneSeconds(FinishedRun());
  double deviceSeconds = 0, wallS = 0;
  for (auto _ : state) {
    wallS += secondsOf([&] {
      WavFileSink wav("/tmp/quavex-bench.wav", SoundRenderer::OUTPUT_RATE_HZ);
      std::unique_ptr<BackgroundSoundRenderer> sound;
      const FinishedRun run(nullptr, [&](QuavexDevice& device) {
        sound = std::make_unique<BackgroundSoundRenderer>(device, wav);
      });
      sound->renderUntil(run.bus.nowNs() + 1000000000);
      sound->finish();
      sound.reset();  // it stops listening to the device, which goes with the run
      deviceSeconds += static_cast<double>(run.bus.nowNs()) / 1e9;
    });
  }
  unlink("/tmp/quavex-bench.wav");
  reportTimesRealTime(state, deviceSeconds);
  state.counters["times_the_chip_alone"] = wallS / static_cast<double>(state.iterations()) / floorS;
}
// Two threads: times real time is by the wall clock.
BENCHMARK(BM_WholeRunWithSoundAlongside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFinishedRunToWav)->Unit(benchmark::kMillisecond);

// QUAVEX.COM as the benchmarks run it, or empty with the state told why.
std::vector<uint8_t> comImage(benchmark::State& state) {
  std::vector<uint8_t> image;
  std::string why;
  if (!DosMachine::loadComFile(QUAVEX_COM_PATH, image, why)) state.SkipWithError(why.c_str());
  return image;
}

// One whole run of QUAVEX.COM on the emulated PC against a software device; the device's time,
// the accesses, and, when asked, the program's memory stores.
struct DosRun {
  double deviceSeconds = 0;
  uint64_t accesses = 0;
  bool good = false;  // ended with code 0 and no violation
};
DosRun runDosProgram(const std::vector<uint8_t>& image, uint64_t* stores = nullptr) {
  RunBuilder run;
  const QuavexDevice& device = run.addDevice(QuavexSettings{});
  VirtualBus& bus = run.bus();
  QuietConsole console;
  const DosMachine::Outcome outcome =
      DosMachine::run(image, bus, console, 1000000000, nullptr, stores);
  return {static_cast<double>(bus.nowNs()) / 1e9, bus.accessCount(),
          outcome.ended && outcome.exitCode == 0 && device.violationCount() == 0};
}

// QUAVEX.COM itself on the emulated PC against the same device, in times real time and as a
// multiple of the built-in program's run measured beside it.
void BM_WholeDosProgramRun(benchmark::State& state) {
  const std::vector<uint8_t> image = comImage(state);
  if (image.empty()) return;
  const auto nativeStart = std::chrono::steady_clock::now();
  { FinishedRun native; }
  const double nativeS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - nativeStart).count();
  double deviceSeconds = 0, wallS = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const DosRun run = runDosProgram(image);
    if (!run.good) state.SkipWithError("bad run");
    deviceSeconds += run.deviceSeconds;
    wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  reportTimesRealTime(state, deviceSeconds);
  state.counters["times_the_built_in_run"] =
      wallS / static_cast<double>(state.iterations()) / nativeS;
}
BENCHMARK(BM_WholeDosProgramRun)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the emulated PC spends its time on: the program's memory stores (each push and call
// among them), counted by the emulator, per port access. Counting slows the run down: no time.
void BM_DosProgramStores(benchmark::State& state) {
  const std::vector<uint8_t> image = comImage(state);
  if (image.empty()) return;
  for (auto _ : state) {
    uint64_t stores = 0;
    const DosRun run = runDosProgram(image, &stores);
    if (!run.good) state.SkipWithError("bad run");
    state.counters["stores"] = static_cast<double>(stores);
    state.counters["port_accesses"] = static_cast<double>(run.accesses);
    state.counters["stores_per_access"] =
        static_cast<double>(stores) / static_cast<double>(run.accesses);
  }
}
BENCHMARK(BM_DosProgramStores)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
