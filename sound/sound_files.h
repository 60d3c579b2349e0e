// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "device/sample_source.h"
#include "sound/resampler.h"
#include "sound/sound_renderer.h"

// Writes the rendered sound to a 16-bit mono WAV file. Every write is checked: after the first
// failure nothing more is written and error() says why (the system's reason where there is one).
class WavFileSink final : public SoundSink {
 public:
  WavFileSink(const std::string& path, uint32_t rateHz);
  // On a descriptor the caller opened and closes: the sink neither closes nor renames it.
  WavFileSink(int fd, uint32_t rateHz);
  ~WavFileSink();
  WavFileSink(const WavFileSink&) = delete;
  WavFileSink& operator=(const WavFileSink&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void write(const int16_t* frames, size_t count) override;
  // Brings the header up to the frames written and closes; false when that or any write failed.
  bool close();

 private:
  void openWith(void* file);
  void fail(int errnoValue);

  void* file_ = nullptr;
  std::string error_;
};

// The device's input from a sound file (anything libsndfile reads), mixed down to mono and
// converted to the device's sample rate as the device takes it, so that only as much of the
// file is read as the recording uses; silence (80h) once the file has ended.
class FileSampleSource final : public SampleSource {
 public:
  FileSampleSource(const std::string& path, uint32_t sampleRateHz);
  // From a descriptor the caller keeps (standard input): read, never closed.
  FileSampleSource(int fd, uint32_t sampleRateHz);
  ~FileSampleSource() override;
  FileSampleSource(const FileSampleSource&) = delete;
  FileSampleSource& operator=(const FileSampleSource&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // Why the file could not be opened, or, once open, why its sound stopped short.
  const std::string& error() const { return error_; }
  // The descriptor the sound is read from, or -1.
  int fd() const { return fd_; }
  uint8_t nextSample() override;

  // 8-bit unsigned from a float sample of full scale 1.
  static uint8_t toDeviceSample(float value);

 private:
  void openFd(int fd, bool closeWhenDone, uint32_t sampleRateHz);
  // Fills converted_ with the next piece; false at the end of the sound.
  bool convertMore();

  int fd_ = -1;
  void* file_ = nullptr;
  std::unique_ptr<Resampler> converter_;  // none when the file is at the device's rate
  int channels_ = 1;
  bool fileEnded_ = false;
  bool soundEnded_ = false;
  std::vector<float> interleaved_;
  std::vector<float> mono_;  // read from the file, not yet converted
  size_t monoUsed_ = 0;
  std::vector<float> converted_;
  size_t convertedNext_ = 0;
  std::string error_;
};
