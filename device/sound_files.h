#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "device/sample_source.h"
#include "device/sound_renderer.h"

// Writes the rendered sound to a 16-bit mono WAV file.
class WavFileSink final : public SoundSink {
 public:
  WavFileSink(const std::string& path, uint32_t rateHz);
  ~WavFileSink();
  WavFileSink(const WavFileSink&) = delete;
  WavFileSink& operator=(const WavFileSink&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  void write(const int16_t* frames, size_t count) override;
  void close();

 private:
  void* file_ = nullptr;
  std::string error_;
};

// The device's input from a sound file (anything libsndfile reads), mixed down to mono and
// converted to the device's sample rate; silence (80h) once the file has ended.
class FileSampleSource final : public SampleSource {
 public:
  FileSampleSource(const std::string& path, uint32_t sampleRateHz);
  bool isOpen() const { return opened_; }
  const std::string& error() const { return error_; }
  uint8_t nextSample() override;

  // 8-bit unsigned from a float sample of full scale 1.
  static uint8_t toDeviceSample(float value);

 private:
  std::vector<uint8_t> samples_;
  size_t next_ = 0;
  bool opened_ = false;
  std::string error_;
};

// Reads a whole sound file as mono float frames at its own rate; false with a reason on failure.
bool readSoundFile(const std::string& path, std::vector<float>& frames, uint32_t& rateHz,
                   std::string& error);
// Converts mono float frames between rates with libsamplerate.
std::vector<float> convertRate(const std::vector<float>& frames, double fromHz, double toHz);
