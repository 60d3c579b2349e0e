// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "device/sample_source.h"
#include "sound/resampler.h"
#include "sound/sound_renderer.h"

// Writes the rendered sound as a 16-bit mono WAV file. Where the output can seek, the header's
// sizes are made exact at close(); where it cannot (a pipe), they stay as a writer that streams
// gives them, 7FFFF000h bytes of data (as sox writes a WAV to a pipe), which readers take as "up
// to the end of the data". Every write is checked: after the first failure nothing more is
// written and error() says why (the system's reason where there is one).
class WavFileSink final : public SoundSink {
 public:
  // A new file of its own, closed by close() or at the end.
  WavFileSink(const std::string& path, uint32_t rateHz);
  // On a stream the caller opened and closes. canSeek: whether what has been written can be
  // gone back to (a regular file, not opened for appending).
  WavFileSink(FILE* stream, uint32_t rateHz, bool canSeek);
  ~WavFileSink();
  WavFileSink(const WavFileSink&) = delete;
  WavFileSink& operator=(const WavFileSink&) = delete;

  // The data size a streamed header gives.
  static constexpr uint32_t STREAMED_DATA_BYTES = 0x7FFFF000;

  bool isOpen() const { return file_ != nullptr; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  void write(const int16_t* frames, size_t count) override;
  // Silence goes to the file in large writes from one buffer of zeros; a long one at the end of
  // a file that can seek, as a hole.
  void silence(size_t count) override;
  // Makes the header exact where it can and flushes (and closes the sink's own file); false
  // when that or any write failed.
  bool close();

 private:
  void writeHeader(uint64_t dataBytes);
  bool atEndOfFile();
  void fail(int errnoValue);

  FILE* file_ = nullptr;
  bool ownFile_ = false;
  bool canSeek_ = false;
  uint32_t rateHz_;
  off_t headerAt_ = 0;
  uint64_t dataBytes_ = 0;
  std::string error_;
};

// The device's input from a sound file (anything libsndfile reads), mixed down to mono and
// converted to the device's sample rate as the device takes it, so that only as much of the
// file is read as the recording uses; silence (80h) once the file has ended. From a pipe or a
// FIFO the sound is read as it comes, but a format whose reader must seek (FLAC, Ogg) is read
// whole first, to its end.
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
  struct PipeInput;
  void openFd(int fd, bool closeWhenDone, uint32_t sampleRateHz);
  // Fills converted_ with the next piece; false at the end of the sound.
  bool convertMore();

  int fd_ = -1;
  std::unique_ptr<PipeInput> pipe_;  // what has come from a pipe, when the input is one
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
