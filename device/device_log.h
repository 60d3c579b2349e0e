// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

#include "device/device_events.h"
#include "device/quavex_device.h"

// What a device did while the log listened, kept in full (for tests, benchmarks and rendering a
// finished run's sound). It listens from its making to its end; the device must outlive it.
class DeviceLog final : public DeviceEvents {
 public:
  explicit DeviceLog(QuavexDevice& device) : device_(device) { device_.subscribe(*this); }
  ~DeviceLog() { device_.unsubscribe(*this); }
  DeviceLog(const DeviceLog&) = delete;
  DeviceLog& operator=(const DeviceLog&) = delete;

  const std::vector<TimedByte>& commands() const { return commands_; }
  const std::vector<FmRegisterWrite>& fmWrites() const { return fmWrites_; }
  // Every sample the DAC put out, at its tick.
  const std::vector<TimedByte>& dacSamples() const { return dacSamples_; }
  // Every sample byte the device took into its playback FIFO, in order.
  const std::vector<uint8_t>& samplesPlayed() const { return samplesPlayed_; }
  // Every sample the host read from the recording FIFO, in order.
  const std::vector<uint8_t>& samplesRecorded() const { return samplesRecorded_; }
  // Sizes of the sample blocks received in playback runs and given in recording runs: the
  // bytes between two ready reports.
  const std::vector<uint32_t>& playbackBlocks() const { return playbackBlocks_; }
  const std::vector<uint32_t>& recordBlocks() const { return recordBlocks_; }

 private:
  void commandTaken(const TimedByte& command) override { commands_.push_back(command); }
  void fmRegisterWritten(const FmRegisterWrite& write) override { fmWrites_.push_back(write); }
  void sampleTaken(uint8_t sample) override { samplesPlayed_.push_back(sample); }
  void samplePlayed(const TimedByte& sample) override { dacSamples_.push_back(sample); }
  void sampleRecorded(uint8_t sample) override { samplesRecorded_.push_back(sample); }
  void blockClosed(bool playback, uint32_t bytes) override {
    (playback ? playbackBlocks_ : recordBlocks_).push_back(bytes);
  }

  QuavexDevice& device_;
  std::vector<TimedByte> commands_;
  std::vector<FmRegisterWrite> fmWrites_;
  std::vector<TimedByte> dacSamples_;
  std::vector<uint8_t> samplesPlayed_;
  std::vector<uint8_t> samplesRecorded_;
  std::vector<uint32_t> playbackBlocks_;
  std::vector<uint32_t> recordBlocks_;
};
