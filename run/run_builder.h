// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>

#include "app/demo_program.h"
#include "device/parallel_port.h"
#include "device/quavex_device.h"
#include "device/sample_source.h"
#include "device/virtual_bus.h"
#include "host_timing/host_timing.h"
#include "sound/sound_renderer.h"
#include "traces/trace_file.h"

// The device time a key wait takes when nobody is at the keyboard (a run made at once): about
// what a user who is waiting for the prompt takes.
constexpr uint64_t KEY_DELAY_NS = 500000000;
// After the program ends the sound goes on a little: the last FM release, the DAC settling.
constexpr uint64_t SOUND_TAIL_NS = 1000000000;
// A run paced to the wall clock keeps the device this far ahead of it, so that the sound card
// always has sound queued.
constexpr uint64_t LIVE_LEAD_NS = 150000000;
// Of a key wait's silence in a live run, what the sound card did not already play on its own
// while the sound queued before the wait ran out (and then nothing): the device's clock and the
// card's stay together.
constexpr uint64_t unplayedWaitNs(uint64_t waitedNs, uint64_t playedFromQueueNs) {
  return waitedNs - (waitedNs < playedFromQueueNs ? waitedNs : playedFromQueueNs);
}

// The bus a run is made on: how long an access takes, and the host's timing (and its chance's
// seed) when it is not the exact one.
struct BusSetup {
  uint32_t accessTimeNs = VirtualBus::ISA_ACCESS_TIME_NS;
  HostTiming::Model hostTiming = HostTiming::Model::Exact;
  uint64_t seed = 1;
  // The kind of PC parallel port every device is on.
  PortKind portKind = PortKind::Standard;
};

// What a run paced to the wall clock waits on: the front end's clock and sound card.
class WallClock {
 public:
  // A pacing step has come at this device time; the sound up to it is made next.
  virtual void stepComing(uint64_t deviceNs) { (void)deviceNs; }
  // The sound up to the step is made: returns once the wall clock has caught up with it (less
  // the lead the front end keeps).
  virtual void waitFor(uint64_t deviceNs) = 0;

 protected:
  ~WallClock() = default;
};

// One run of the program on software Quavexes on a virtual bus: the bus, the host timing, the
// devices, and what is attached only when asked: the trace, the VCD, the sound and the pacing to
// the wall clock. Every front end (quavex-sim, the web page, the benchmarks, the tests) makes
// its run here; it supplies the program's console and the files.
class RunBuilder {
 public:
  // How often a paced run waits for the wall clock, in device time.
  static constexpr uint64_t PACING_STEP_NS = 4096000;

  explicit RunBuilder(const BusSetup& setup = {});
  ~RunBuilder();
  RunBuilder(const RunBuilder&) = delete;
  RunBuilder& operator=(const RunBuilder&) = delete;

  // The ports the program drives: the bus itself, so that with the whole program optimised
  // together the accesses reach it without an indirect call.
  VirtualBus& bus() { return bus_; }
  const VirtualBus& bus() const { return bus_; }
  int deviceCount() const { return deviceCount_; }
  QuavexDevice& device(int index) { return *devices_[index]; }
  const QuavexDevice& device(int index) const { return *devices_[index]; }
  // The base address of the port the device is on.
  uint16_t basePortOf(int index) const { return ports_[index]->basePort(); }
  uint16_t basePortOf(const QuavexDevice& device) const;
  // A device on the bus, on a port at the base address (by default the first the program looks
  // at, 378h); at most VirtualBus::MAX_DEVICES. input: what it records (null: a warbling tone of
  // its own); it must outlive the run.
  QuavexDevice& addDevice(uint16_t basePort, const QuavexSettings& settings = {},
                          SampleSource* input = nullptr);
  QuavexDevice& addDevice(const QuavexSettings& settings, SampleSource* input = nullptr) {
    return addDevice(protocol::STANDARD_PORT_ADDRESSES[0], settings, input);
  }

  // The device the program talks to: the first one on the bus in probe order; null with none.
  QuavexDevice* soundDevice(const ProbeList& probes);

  // The outputs, each only when asked; the files stay the caller's and must outlive the writers.
  // The VCD shows the lines of the device at basePort.
  TraceFileWriter& traceTo(FILE* file, bool numbered);
  VcdWriter& dumpLinesTo(FILE* file, uint16_t basePort);
  // The device's sound, made on the run's thread at each pacing step and each call of
  // renderSound (with no device, silence); or by any renderer (one on threads of its own while
  // the run goes on).
  void soundTo(SoundSink& sink, QuavexDevice* device);
  void soundBy(std::unique_ptr<RunRenderer> renderer) { sound_ = std::move(renderer); }
  RunRenderer* sound() { return sound_.get(); }
  // The sound so far: everything up to now.
  void renderSound() {
    if (sound_) sound_->renderUntil(bus_.nowNs());
  }
  // Paced to the wall clock: at every PACING_STEP_NS of device time the sound so far is made
  // and the clock is asked to wait. Attach last: it comes after the outputs on the bus.
  void paceTo(WallClock& clock);

  // The program has ended: the devices play out what they still have (time passes with no
  // access) and the sound runs on for tailNs more.
  void end(uint64_t tailNs);
  // Finishes the sound, the trace and the VCD: everything is in the caller's files and sink.
  void finishOutputs();
  // Drops the writers, which write to the caller's files, before those are thrown away.
  void dropOutputs();

 private:
  class Pacing;

  HostTiming hostTiming_;
  VirtualBus bus_;
  std::unique_ptr<WarbleSource> inputs_[VirtualBus::MAX_DEVICES];
  std::unique_ptr<QuavexDevice> devices_[VirtualBus::MAX_DEVICES];
  std::unique_ptr<ParallelPort> ports_[VirtualBus::MAX_DEVICES];
  PortKind portKind_;
  int deviceCount_ = 0;
  std::unique_ptr<TraceFileWriter> trace_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<RunRenderer> sound_;
  std::unique_ptr<Pacing> pacing_;
};
