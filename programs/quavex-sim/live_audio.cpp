// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-sim/live_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/runtime_library.h"

namespace {
// The sound card's library is loaded only when a run asks for the card: a run without --play or
// the microphone does not map it at all.
constexpr char SDL_LIBRARY[] = "libSDL2-2.0.so.0";
#define QUAVEX_SDL_FUNCTIONS(F) \
  F(WasInit)                    \
  F(InitSubSystem)              \
  F(GetError)                   \
  F(OpenAudioDevice)            \
  F(PauseAudioDevice)           \
  F(CloseAudioDevice)           \
  F(QueueAudio) F(GetQueuedAudioSize) F(ClearQueuedAudio) F(DequeueAudio) F(Delay) F(GetTicks64)

struct SdlLibrary {
#define QUAVEX_SDL_POINTER(name) decltype(&SDL_##name) name = nullptr;
  QUAVEX_SDL_FUNCTIONS(QUAVEX_SDL_POINTER)
#undef QUAVEX_SDL_POINTER
};

SdlLibrary sdlLibrary;
RuntimeLibrary sdlFile(SDL_LIBRARY);

// Loads the library once; false with the reason.
bool loadSoundCardLibrary(std::string& why) {
  return sdlFile.load(
      [](RuntimeLibrary& library) {
#define QUAVEX_SDL_RESOLVE(name) library.resolve(sdlLibrary.name, "SDL_" #name);
        QUAVEX_SDL_FUNCTIONS(QUAVEX_SDL_RESOLVE)
#undef QUAVEX_SDL_RESOLVE
      },
      why);
}

// Only ever used once the library is loaded.
const SdlLibrary& sdl() {
  return sdlLibrary;
}

constexpr uint8_t SILENCE = 0x80;
// A capture gap longer than this is a new recording: what the card heard meanwhile is dropped.
constexpr uint64_t NEW_RECORDING_GAP_MS = 200;
constexpr uint32_t CAPTURE_WAIT_MS = 500;
constexpr uint64_t DRAIN_MARGIN_MS = 2000;
// 20 ms at 48 kHz: a whole number of milliseconds, which drivers that sleep in milliseconds keep
// to.
constexpr uint16_t PLAYBACK_BUFFER_FRAMES = 960;
constexpr uint32_t CARD_BUFFER_MS = 50;

// The sound libraries under SDL print their own complaints while probing for a card; the
// program says in one line of its own what came of it.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0) close(nowhere);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

// Opens the default playback or capture device, started when `start` says; 0 with the reason
// on failure.
SDL_AudioDeviceID openDevice(bool capture, uint32_t rateHz, SDL_AudioFormat format, uint16_t frames,
                             bool start, std::string& why) {
  if (!loadSoundCardLibrary(why)) return 0;
  const QuietStandardError quiet;
  if (sdl().WasInit(SDL_INIT_AUDIO) == 0 && sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = sdl().GetError();
    return 0;
  }
  SDL_AudioSpec wanted = {};
  wanted.freq = static_cast<int>(rateHz);
  wanted.format = format;
  wanted.channels = 1;
  wanted.samples = frames;
  const SDL_AudioDeviceID device =
      sdl().OpenAudioDevice(nullptr, capture ? 1 : 0, &wanted, nullptr, 0);
  if (device == 0) {
    why = sdl().GetError();
    return 0;
  }
  if (start) sdl().PauseAudioDevice(device, 0);
  return device;
}
}  // namespace

LiveAudioOut::~LiveAudioOut() {
  if (device_ != 0) sdl().CloseAudioDevice(device_);
}

bool LiveAudioOut::open(uint32_t rateHz, std::string& why) {
  device_ = openDevice(false, rateHz, AUDIO_S16SYS, PLAYBACK_BUFFER_FRAMES, false, why);
  rateHz_ = rateHz;
  return device_ != 0;
}

void LiveAudioOut::start() {
  if (device_ == 0 || started_) return;
  sdl().PauseAudioDevice(device_, 0);
  started_ = true;
}

void LiveAudioOut::write(const int16_t* frames, size_t count) {
  if (device_ != 0) sdl().QueueAudio(device_, frames, static_cast<Uint32>(count * sizeof(int16_t)));
}

uint64_t LiveAudioOut::queuedNs() const {
  if (device_ == 0) return 0;
  return uint64_t{sdl().GetQueuedAudioSize(device_)} * 1000000000 / (sizeof(int16_t) * rateHz_);
}

void LiveAudioOut::drain(bool (*abandoned)()) {
  if (device_ == 0) return;
  start();
  // Bounded by what is queued: a card that stops playing does not hold the program for ever.
  const uint64_t boundMs = queuedNs() / 1000000 + DRAIN_MARGIN_MS;
  for (uint64_t waitedMs = 0; sdl().GetQueuedAudioSize(device_) > 0 && waitedMs < boundMs;
       waitedMs += 10) {
    if (abandoned != nullptr && abandoned()) return;
    sdl().Delay(10);
  }
  // What the card took last from the queue is still in its own buffer.
  sdl().Delay(CARD_BUFFER_MS);
}

MicrophoneSource::~MicrophoneSource() {
  if (device_ != 0) sdl().CloseAudioDevice(device_);
}

bool MicrophoneSource::open(uint32_t sampleRateHz, std::string& why) {
  device_ = openDevice(true, sampleRateHz, AUDIO_U8, 256, true, why);
  return device_ != 0;
}

uint8_t MicrophoneSource::nextSample() {
  if (device_ == 0) return SILENCE;
  const uint64_t nowMs = sdl().GetTicks64();
  if (nowMs - lastCallMs_ > NEW_RECORDING_GAP_MS) {
    sdl().ClearQueuedAudio(device_);
    bufferUsed_ = bufferNext_ = 0;
  }
  lastCallMs_ = nowMs;
  for (uint32_t waitedMs = 0; bufferNext_ == bufferUsed_; waitedMs += 2) {
    bufferUsed_ = sdl().DequeueAudio(device_, buffer_, sizeof buffer_);
    bufferNext_ = 0;
    if (bufferUsed_ > 0) break;
    if (waitedMs >= CAPTURE_WAIT_MS) return SILENCE;
    sdl().Delay(2);
  }
  lastCallMs_ = sdl().GetTicks64();
  return buffer_[bufferNext_++];
}
