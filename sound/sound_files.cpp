// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sound_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdint.h>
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

constexpr uint32_t WAV_HEADER_BYTES = 44;
constexpr uint16_t BYTES_PER_FRAME = 2;  // 16-bit mono

void putLittleEndian(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr size_t HEAD_BYTES = 64;

uint32_t littleEndian(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// What is wrong with a sound file that the library cannot open, in words about the file rather
// than the library's own ("SF_INFO struct incomplete"): from the file's first bytes where they
// could be read (none from a pipe), else from the kind of the library's error.
std::string unreadableSound(const unsigned char* head, size_t size, int libraryError,
                            const char* libraryText) {
  // A WAV whose format chunk comes first, as nearly every writer puts it.
  if (size >= 36 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVEfmt ", 8) == 0) {
    const uint32_t rateHz = littleEndian(head + 24, 4);
    const uint32_t channels = littleEndian(head + 22, 2);
    if (rateHz == 0 || rateHz > INT32_MAX) return std::to_string(rateHz) + " Hz is no sample rate";
    if (channels == 0) return "a WAV file of no channels, which is no sound";
  }
  if (size >= 4 && memcmp(head, "fLaC", 4) == 0) return "not a FLAC file the library can read";
  if (libraryError == SF_ERR_UNRECOGNISED_FORMAT) return "not a sound file the library knows";
  // Else the library's words, as a reason: "Error : " and the full stop taken off.
  std::string text = libraryText;
  if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return "a sound file the library cannot read (" + text + ")";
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

WavFileSink::WavFileSink(const std::string& path, uint32_t rateHz)
    : ownFile_(true), canSeek_(true), rateHz_(rateHz) {
  file_ = fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    fail(errno);
    return;
  }
  writeHeader(0);
}

WavFileSink::WavFileSink(FILE* stream, uint32_t rateHz, bool canSeek)
    : file_(stream), canSeek_(canSeek), rateHz_(rateHz) {
  if (file_ == nullptr) {
    fail(ENOMEM);
    return;
  }
  if (canSeek_) {
    headerAt_ = ftello(file_);
    canSeek_ = headerAt_ >= 0;
  }
  writeHeader(canSeek_ ? 0 : STREAMED_DATA_BYTES);
}

WavFileSink::~WavFileSink() {
  if (ownFile_) close();
}

void WavFileSink::fail(int errnoValue) {
  if (error_.empty()) error_ = strerror(errnoValue != 0 ? errnoValue : EIO);
}

// RIFF, a PCM format chunk and the data chunk's head. Sizes beyond what the fields hold are
// given as the most they hold: readers then take the data up to the end of the file.
void WavFileSink::writeHeader(uint64_t dataBytes) {
  const uint64_t dataField = std::min<uint64_t>(dataBytes, UINT32_MAX - (WAV_HEADER_BYTES - 8));
  unsigned char header[WAV_HEADER_BYTES];
  memcpy(header, "RIFF", 4);
  putLittleEndian(header + 4, static_cast<uint32_t>(dataField + WAV_HEADER_BYTES - 8), 4);
  memcpy(header + 8, "WAVEfmt ", 8);
  putLittleEndian(header + 16, 16, 4);  // the format chunk's size
  putLittleEndian(header + 20, 1, 2);   // PCM
  putLittleEndian(header + 22, 1, 2);   // one channel
  putLittleEndian(header + 24, rateHz_, 4);
  putLittleEndian(header + 28, rateHz_ * BYTES_PER_FRAME, 4);
  putLittleEndian(header + 32, BYTES_PER_FRAME, 2);
  putLittleEndian(header + 34, 16, 2);  // bits a sample
  memcpy(header + 36, "data", 4);
  putLittleEndian(header + 40, static_cast<uint32_t>(dataField), 4);
  errno = 0;
  if (fwrite(header, 1, sizeof header, file_) != sizeof header) fail(errno);
}

void WavFileSink::silence(size_t count) {
  if (file_ == nullptr || failed()) return;
  // A write as large as this goes past the stream's buffer, straight to the file.
  static const unsigned char zeros[1 << 18] = {};
  uint64_t bytes = uint64_t{count} * BYTES_PER_FRAME;
  // At the end of a file that can seek, a long silence is left as a hole but for its last
  // frame, which is written: the file ends where the sound does, and a limit on its size or the
  // disk's space still shows.
  if (bytes > sizeof zeros && canSeek_ && atEndOfFile()) {
    const uint64_t hole = bytes - BYTES_PER_FRAME;
    errno = 0;
    if (hole > INT64_MAX || fseeko(file_, static_cast<off_t>(hole), SEEK_CUR) != 0) {
      fail(errno);
      return;
    }
    dataBytes_ += hole;
    bytes -= hole;
  }
  while (bytes > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof zeros));
    errno = 0;
    if (fwrite(zeros, 1, piece, file_) != piece) {
      fail(errno);
      return;
    }
    dataBytes_ += piece;
    bytes -= piece;
  }
}

// Whether the stream is at the end of its file: bytes beyond it read as zeros. Within (a file the
// caller opened and did not truncate) the silence is written.
bool WavFileSink::atEndOfFile() {
  const off_t at = ftello(file_);
  if (at < 0 || fseeko(file_, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file_);
  if (end == at) return true;
  errno = 0;
  if (fseeko(file_, at, SEEK_SET) != 0) fail(errno);
  return false;
}

void WavFileSink::write(const int16_t* frames, size_t count) {
  if (file_ == nullptr || failed()) return;
  unsigned char bytes[4096];
  while (count > 0) {
    const size_t piece = std::min(count, sizeof bytes / BYTES_PER_FRAME);
    for (size_t i = 0; i < piece; ++i)
      putLittleEndian(bytes + BYTES_PER_FRAME * i, static_cast<uint16_t>(frames[i]), 2);
    errno = 0;
    if (fwrite(bytes, BYTES_PER_FRAME, piece, file_) != piece) {
      fail(errno);
      return;
    }
    dataBytes_ += piece * BYTES_PER_FRAME;
    frames += piece;
    count -= piece;
  }
}

bool WavFileSink::close() {
  if (file_ == nullptr) return !failed();
  if (!failed() && canSeek_) {
    errno = 0;
    const off_t end = ftello(file_);
    if (fseeko(file_, headerAt_, SEEK_SET) != 0) {
      fail(errno);
    } else {
      writeHeader(dataBytes_);
      if (fseeko(file_, end, SEEK_SET) != 0) fail(errno);
    }
  }
  errno = 0;
  if (fflush(file_) != 0) fail(errno);
  if (ownFile_ && fclose(file_) != 0) fail(errno);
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

// A pipe as the library reads a file: what has come is kept, so that the reader can go back in
// it; going forward reads on. A format whose reader seeks about (FLAC, Ogg: told by the first
// bytes) is read to its end before the library sees it; any other is read as the library asks
// for it, its length given as unknown (the most there is), as a reader of a stream takes it.
struct FileSampleSource::PipeInput {
  int fd;
  bool closeWhenDone;
  std::vector<unsigned char> kept;
  sf_count_t at = 0;
  bool ended = false;  // the pipe's writer has closed it, or it failed
  int error = 0;       // the system's reason for a failed read

  // Reads on until `kept` holds `size` bytes or the pipe ends.
  void fill(size_t size) {
    unsigned char piece[1 << 16];
    while (kept.size() < size && !ended) {
      const ssize_t count = read(fd, piece, sizeof piece);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        ended = true;
        if (count < 0) error = errno;
        break;
      }
      kept.insert(kept.end(), piece, piece + count);
    }
  }
  static PipeInput& of(void* user) { return *static_cast<PipeInput*>(user); }
  static sf_count_t length(void* user) {
    PipeInput& pipe = of(user);
    return pipe.ended ? static_cast<sf_count_t>(pipe.kept.size()) : INT64_MAX / 2;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    PipeInput& pipe = of(user);
    if (whence == SEEK_END && !pipe.ended) pipe.fill(SIZE_MAX);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? pipe.at
                                                 : static_cast<sf_count_t>(pipe.kept.size());
    if (base + offset < 0) return -1;
    pipe.at = base + offset;
    return pipe.at;
  }
  // A read far beyond what has come finds nothing, as on a pipe: the reader of a stream's header
  // looks past its data chunk for more chunks, and must not wait for the whole stream. (A
  // reader skipping a chunk of its header gets it read through.)
  static constexpr sf_count_t READ_THROUGH_BYTES = 1 << 20;
  static sf_count_t readSome(void* bytes, sf_count_t count, void* user) {
    PipeInput& pipe = of(user);
    if (pipe.at > static_cast<sf_count_t>(pipe.kept.size()) + READ_THROUGH_BYTES) return 0;
    pipe.fill(static_cast<size_t>(pipe.at + count));
    const sf_count_t held = static_cast<sf_count_t>(pipe.kept.size());
    const sf_count_t given = pipe.at >= held ? 0 : std::min(count, held - pipe.at);
    if (given > 0) memcpy(bytes, pipe.kept.data() + pipe.at, static_cast<size_t>(given));
    pipe.at += given;
    return given;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return of(user).at; }
};

void FileSampleSource::openFd(int fd, bool closeWhenDone, uint32_t sampleRateHz) {
  // The start of the file, for what is wrong with it when the library cannot read it; read
  // where it can be read without taking it from the library (not from a pipe).
  unsigned char head[HEAD_BYTES] = {};
  ssize_t headRead = pread(fd, head, sizeof head, 0);
  SF_INFO info = {};
  SNDFILE* file = nullptr;
  if (headRead < 0 && errno == ESPIPE) {
    pipe_ = std::make_unique<PipeInput>(PipeInput{fd, closeWhenDone, {}});
    pipe_->fill(4);
    if (pipe_->kept.size() >= 4 &&
        (memcmp(pipe_->kept.data(), "fLaC", 4) == 0 || memcmp(pipe_->kept.data(), "OggS", 4) == 0))
      pipe_->fill(SIZE_MAX);
    if (pipe_->error != 0) {
      error_ = strerror(pipe_->error);
      if (closeWhenDone) close(fd);
      pipe_.reset();
      return;
    }
    headRead = static_cast<ssize_t>(std::min(pipe_->kept.size(), sizeof head));
    memcpy(head, pipe_->kept.data(), static_cast<size_t>(headRead));
    SF_VIRTUAL_IO io = {PipeInput::length, PipeInput::seek, PipeInput::readSome, PipeInput::write,
                        PipeInput::tell};
    errno = 0;
    file = sf_open_virtual(&io, SFM_READ, &info, pipe_.get());
    if (file == nullptr && closeWhenDone) close(fd);
  } else {
    errno = 0;
    file = sf_open_fd(fd, SFM_READ, &info, closeWhenDone ? SF_TRUE : SF_FALSE);
  }
  if (file == nullptr) {
    pipe_.reset();
    // The system's reason for a failed read; else what is wrong with the file. errno alone
    // would not do: the library's own probing leaves it set.
    const int systemError = errno;
    error_ = sf_error(nullptr) == SF_ERR_SYSTEM && systemError != 0
                 ? strerror(systemError)
                 : unreadableSound(head, headRead > 0 ? static_cast<size_t>(headRead) : 0,
                                   sf_error(nullptr), sf_strerror(nullptr));
    return;  // the library has closed the descriptor when it was to
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    error_ = "no sound in it";
    return;
  }
  file_ = file;
  channels_ = info.channels;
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
  fd_ = fd;
  interleaved_.resize(PIECE_FRAMES * static_cast<size_t>(channels_));
}

FileSampleSource::~FileSampleSource() {
  if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
  if (pipe_ && pipe_->closeWhenDone) close(pipe_->fd);
}

bool FileSampleSource::convertMore() {
  converted_.clear();
  convertedNext_ = 0;
  while (converted_.empty() && !soundEnded_) {
    if (monoUsed_ == mono_.size() && !fileEnded_) {
      mono_.clear();
      monoUsed_ = 0;
      const sf_count_t read = sf_readf_float(static_cast<SNDFILE*>(file_), interleaved_.data(),
                                             static_cast<sf_count_t>(PIECE_FRAMES));
      if (read <= 0) fileEnded_ = true;
      if (read <= 0 && pipe_ && pipe_->error != 0 && error_.empty())
        error_ = strerror(pipe_->error);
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
