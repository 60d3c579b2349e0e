/*
 * Moves sound between files and the rest of the program, with libsndfile for the formats and
 * libsamplerate for the rates. Rendered frames are written out as they arrive. Input is prepared
 * all at once: the FileSampleSource constructor reads the file, averages its channels, converts
 * the rate and stores bytes, so that nextSample only steps through memory.
 */
#include "device/sound_files.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

WavFileSink::WavFileSink(const std::string& path, uint32_t rateHz) {
  SF_INFO info = {};
  info.samplerate = static_cast<int>(rateHz);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  // A failed open gives no handle to ask, so the reason is fetched with null; file_ stays null,
  // and write and close then do nothing.
  if (file_ == nullptr) error_ = sf_strerror(nullptr);
}

WavFileSink::~WavFileSink() {
  close();
}

void WavFileSink::write(const int16_t* frames, size_t count) {
  if (file_ != nullptr)
    sf_write_short(static_cast<SNDFILE*>(file_), frames, static_cast<sf_count_t>(count));
}

void WavFileSink::close() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  // Nulled so that the destructor, coming after an explicit close, does not close the handle
  // twice.
  file_ = nullptr;
}

bool readSoundFile(const std::string& path, std::vector<float>& frames, uint32_t& rateHz,
                   std::string& error) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return false;
  }
  std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                 static_cast<size_t>(info.channels));
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  // Sized by the frames really read, which may be fewer than the header promised.
  frames.assign(static_cast<size_t>(read), 0.0f);
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    float sum = 0;
    for (int channel = 0; channel < info.channels; ++channel) {
      sum += interleaved[frame * static_cast<size_t>(info.channels) + static_cast<size_t>(channel)];
    }
    frames[frame] = sum / static_cast<float>(info.channels);
  }
  rateHz = static_cast<uint32_t>(info.samplerate);
  return true;
}

std::vector<float> convertRate(const std::vector<float>& frames, double fromHz, double toHz) {
  if (frames.empty() || fromHz == toHz) return frames;
  // Room for the rounded-up length and 16 frames more: 44,100 frames taken from 44,100 to 48,000
  // Hz get 48,016, and the resize below cuts that to what was made.
  std::vector<float> converted(
      static_cast<size_t>(std::ceil(static_cast<double>(frames.size()) * toHz / fromHz)) + 16);
  SRC_DATA data = {};
  data.data_in = frames.data();
  data.input_frames = static_cast<long>(frames.size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = toHz / fromHz;
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return {};
  converted.resize(static_cast<size_t>(data.output_frames_gen));
  return converted;
}

uint8_t FileSampleSource::toDeviceSample(float value) {
  // Symmetric about 80h: 1.0 gives 255, 0 gives 128 and -1.0 gives 1.
  const long level = std::lround(128.0f + std::clamp(value, -1.0f, 1.0f) * 127.0f);
  return static_cast<uint8_t>(std::clamp(level, 0L, 255L));
}

FileSampleSource::FileSampleSource(const std::string& path, uint32_t sampleRateHz) {
  std::vector<float> frames;
  uint32_t fileRateHz = 0;
  if (!readSoundFile(path, frames, fileRateHz, error_)) return;
  for (float frame : convertRate(frames, fileRateHz, sampleRateHz)) {
    samples_.push_back(toDeviceSample(frame));
  }
  opened_ = true;
}

uint8_t FileSampleSource::nextSample() {
  return next_ < samples_.size() ? samples_[next_++] : 0x80;
}
