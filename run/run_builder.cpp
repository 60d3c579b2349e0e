// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/run_builder.h"

#include <stdlib.h>

// Sees every access, so that no stretch of device time (a long poll, a pause) goes by without a
// step: the run is paced by the device's time, not by what happens on the lines.
class RunBuilder::Pacing final : public BusObserver {
 public:
  Pacing(RunBuilder& run, WallClock& clock)
      : run_(run), clock_(clock), nextStepNs_(run.bus().nowNs() + PACING_STEP_NS) {}
  void observe(const PortAccess&, uint64_t timeNs) override {
    if (timeNs < nextStepNs_) return;
    nextStepNs_ = timeNs + PACING_STEP_NS;
    clock_.stepComing(timeNs);
    run_.renderSound();
    clock_.waitFor(timeNs);
  }

 private:
  RunBuilder& run_;
  WallClock& clock_;
  uint64_t nextStepNs_;
};

RunBuilder::RunBuilder(const BusSetup& setup)
    : hostTiming_(setup.hostTiming, setup.accessTimeNs, setup.seed),
      bus_(setup.accessTimeNs),
      portKind_(setup.portKind) {
  if (setup.hostTiming != HostTiming::Model::Exact) bus_.useHostTiming(hostTiming_);
}

// The writers and the sound go first: they hold on to the devices.
RunBuilder::~RunBuilder() {
  dropOutputs();
}

QuavexDevice& RunBuilder::addDevice(uint16_t basePort, const QuavexSettings& settings,
                                    SampleSource* input) {
  // The bus has room for so many; a front end that asks for more is wrong.
  if (deviceCount_ == VirtualBus::MAX_DEVICES) abort();
  const int index = deviceCount_++;
  if (input == nullptr) {
    inputs_[index] = std::make_unique<WarbleSource>(settings.sampleRateHz);
    input = inputs_[index].get();
  }
  devices_[index] = std::make_unique<QuavexDevice>(settings, *input);
  ports_[index] = std::make_unique<ParallelPort>(*devices_[index], portKind_, basePort);
  bus_.attach(*ports_[index]);
  return *devices_[index];
}

uint16_t RunBuilder::basePortOf(const QuavexDevice& device) const {
  for (int i = 0; i < deviceCount_; ++i) {
    if (devices_[i].get() == &device) return ports_[i]->basePort();
  }
  return 0;
}

QuavexDevice* RunBuilder::soundDevice(const ProbeList& probes) {
  for (uint8_t probe = 0; probe < probes.count; ++probe) {
    for (int i = 0; i < deviceCount_; ++i) {
      if (ports_[i]->basePort() == probes.ports[probe].basePort) return devices_[i].get();
    }
  }
  return deviceCount_ > 0 ? devices_[0].get() : nullptr;
}

TraceFileWriter& RunBuilder::traceTo(FILE* file, bool numbered) {
  trace_ = std::make_unique<TraceFileWriter>(file, numbered);
  bus_.addObserver(*trace_);
  return *trace_;
}

VcdWriter& RunBuilder::dumpLinesTo(FILE* file, uint16_t basePort) {
  vcd_ = std::make_unique<VcdWriter>(file, basePort);
  bus_.addObserver(*vcd_);
  return *vcd_;
}

void RunBuilder::soundTo(SoundSink& sink, QuavexDevice* device) {
  // No device: nothing the FM chip or the DAC is told, the sound of an empty bus.
  static const std::vector<FmRegisterWrite> noFmWrites;
  static const std::vector<TimedByte> noDacSamples;
  if (device != nullptr) {
    sound_ = std::make_unique<SoundRenderer>(*device, sink);
  } else {
    sound_ = std::make_unique<SoundRenderer>(noFmWrites, noDacSamples, sink);
  }
}

void RunBuilder::paceTo(WallClock& clock) {
  pacing_ = std::make_unique<Pacing>(*this, clock);
  bus_.addObserver(*pacing_);
}

void RunBuilder::end(uint64_t tailNs) {
  bus_.settle();
  if (sound_) sound_->renderUntil(bus_.nowNs() + tailNs);
}

void RunBuilder::finishOutputs() {
  if (sound_) sound_->finish();
  if (trace_) trace_->finish();
  if (vcd_) vcd_->finish();
}

void RunBuilder::dropOutputs() {
  sound_.reset();
  trace_.reset();
  vcd_.reset();
}
