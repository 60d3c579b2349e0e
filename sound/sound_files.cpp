// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sound_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {
// Writes mono 16-bit WAV files and turns sound files into 8-bit device samples, both through
// libsndfile. Reading is driven by demand: nextSample() hands out converted frames one by one and,
// when they run out, has convertMore() read a piece, average its channels and pass it through the
// rate converter if the rates differ. Both classes keep a failure as text in error_; the writer
// then stops writing, while the reader goes on with silence.
constexpr uint8_t SILENCE = 0x80;
constexpr size_t PIECE_FRAMES = 4096;

SF_INFO wavInfo(uint32_t rateHz) {
  SF_INFO info = {};
  info.samplerate = static_cast<int>(rateHz);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  return info;
}

// Mono frames from interleaved ones.
void mixDown(const float* interleaved, size_t frames, int channels, std::vector<float>& mono) {
  for (size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    for (int channel = 0; channel < channels; ++channel) {
      sum += interleaved[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    }
    // The average, not the sum, keeps the result within full scale: stereo 0.5 and -0.1 give 0.2.
    mono.push_back(sum / static_cast<float>(channels));
  }
}
}  // namespace

WavFileSink::WavFileSink(const std::string& path, uint32_t rateHz) {
  SF_INFO info = wavInfo(rateHz);
  errno = 0;
  openWith(sf_open(path.c_str(), SFM_WRITE, &info));
}

WavFileSink::WavFileSink(int fd, uint32_t rateHz) {
  SF_INFO info = wavInfo(rateHz);
  errno = 0;
  openWith(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
}

void WavFileSink::openWith(void* file) {
  file_ = file;
  if (file_ == nullptr) error_ = errno != 0 ? strerror(errno) : sf_strerror(nullptr);
}

WavFileSink::~WavFileSink() {
  close();
}

void WavFileSink::fail(int errnoValue) {
  // The first failure is kept, since later ones may only follow from it.
  if (error_.empty()) {
    error_ = errnoValue != 0 ? strerror(errnoValue) : sf_strerror(static_cast<SNDFILE*>(file_));
  }
}

void WavFileSink::write(const int16_t* frames, size_t count) {
  if (file_ == nullptr || failed()) return;
  errno = 0;
  const sf_count_t written =
      sf_write_short(static_cast<SNDFILE*>(file_), frames, static_cast<sf_count_t>(count));
  // A short write counts as a failure too. errno was cleared before the call so that an older
  // value is not taken for its reason.
  if (written != static_cast<sf_count_t>(count)) fail(errno);
}

bool WavFileSink::close() {
  if (file_ == nullptr) return !failed();
  SNDFILE* file = static_cast<SNDFILE*>(file_);
  // After a failed write the header is left alone, but the file is still closed below. Updating it
  // explicitly lets a failure show through sf_error() before the handle is gone.
  if (!failed()) {
    errno = 0;
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (sf_error(file) != SF_ERR_NO_ERROR) fail(errno);
  }
  errno = 0;
  if (sf_close(file) != 0) fail(errno);
  file_ = nullptr;
  return !failed();
}

uint8_t FileSampleSource::toDeviceSample(float value) {
  // Silence lands on 80h: 0 gives 128, 1 gives 255 and -1 gives 1. Louder input is clamped first.
  const long level = std::lround(128.0f + std::clamp(value, -1.0f, 1.0f) * 127.0f);
  return static_cast<uint8_t>(std::clamp(level, 0L, 255L));
}

FileSampleSource::FileSampleSource(const std::string& path, uint32_t sampleRateHz) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info = {};
  // A directory opens for reading without an error, so it has to be turned away here.
  if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error_ = strerror(fd < 0 ? errno : EISDIR);
    if (fd >= 0) close(fd);
    return;
  }
  openFd(fd, true, sampleRateHz);
}

FileSampleSource::FileSampleSource(int fd, uint32_t sampleRateHz) {
  openFd(fd, false, sampleRateHz);
}

void FileSampleSource::openFd(int fd, bool closeWhenDone, uint32_t sampleRateHz) {
  SF_INFO info = {};
  errno = 0;
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, closeWhenDone ? SF_TRUE : SF_FALSE);
  if (file == nullptr) {
    // The system's reason for a failed read; else the library's (not a sound file, say).
    // errno alone would not do: the library's own probing leaves it set.
    error_ =
        sf_error(nullptr) == SF_ERR_SYSTEM && errno != 0 ? strerror(errno) : sf_strerror(nullptr);
    return;  // the library has closed the descriptor when it was to
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    error_ = "no sound in it";
    return;
  }
  file_ = file;
  channels_ = info.channels;
  // At equal rates converter_ stays null, and convertMore() passes the mono frames on unchanged.
  if (info.samplerate != static_cast<int>(sampleRateHz)) {
    converter_ = std::make_unique<Resampler>(static_cast<double>(sampleRateHz) / info.samplerate,
                                             Resampler::Quality::Medium);
    if (converter_->failed()) {
      error_ = "cannot convert it from " + std::to_string(info.samplerate) + " Hz to " +
               std::to_string(sampleRateHz) + " Hz: " + converter_->error();
      sf_close(file);
      file_ = nullptr;
      return;
    }
  }
  // Set only once everything has succeeded, so fd() stays -1 after a failed open.
  fd_ = fd;
  interleaved_.resize(PIECE_FRAMES * static_cast<size_t>(channels_));
}

FileSampleSource::~FileSampleSource() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

bool FileSampleSource::convertMore() {
  converted_.clear();
  convertedNext_ = 0;
  // One pass may yield nothing, as the converter can take a whole piece before it gives a frame,
  // hence the loop until there is output or the sound is over.
  while (converted_.empty() && !soundEnded_) {
    if (monoUsed_ == mono_.size() && !fileEnded_) {
      mono_.clear();
      monoUsed_ = 0;
      const sf_count_t read = sf_readf_float(static_cast<SNDFILE*>(file_), interleaved_.data(),
                                             static_cast<sf_count_t>(PIECE_FRAMES));
      // The end shows only when a read brings no frames; mono_ is then empty, and the converter is
      // called once more with the end flag to give its tail.
      if (read <= 0) fileEnded_ = true;
      mixDown(interleaved_.data(), static_cast<size_t>(std::max<sf_count_t>(read, 0)), channels_,
              mono_);
    }
    if (converter_ == nullptr) {
      converted_.assign(mono_.begin() + static_cast<long>(monoUsed_), mono_.end());
      monoUsed_ = mono_.size();
      soundEnded_ = fileEnded_ && converted_.empty();
      continue;
    }
    if (!converter_->convert(mono_, monoUsed_, fileEnded_, converted_)) {
      // The recording goes on with silence; error() says why.
      error_ = "its sound could not be converted: " + converter_->error();
      soundEnded_ = true;
    }
    // At the end of the file the converter has given its tail.
    if (fileEnded_ && monoUsed_ == mono_.size()) soundEnded_ = true;
  }
  return !converted_.empty();
}

uint8_t FileSampleSource::nextSample() {
  if (file_ == nullptr) return SILENCE;
  // After the end convertMore() finds soundEnded_ set and returns false at once, so each further
  // call gives silence.
  if (convertedNext_ == converted_.size() && !convertMore()) return SILENCE;
  return toDeviceSample(converted_[convertedNext_++]);
}
