#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "device/sound_files.h"

namespace {

// quavex-sim --play on SDL's disk audio driver: the run is played to a file in real time, and
// the recording comes from another file through the driver's capture side.
TEST(LiveRun, PlaysPacedToTheWallClockAndRecordsFromTheCaptureSide) {
  const std::string base = "/tmp/quavex-live-" + std::to_string(getpid());
  const std::string played = base + ".raw", heard = base + ".in.raw", wav = base + ".wav";
  {
    // What the sound card's input hears: a 300 Hz tone, 8-bit unsigned at the device's rate.
    std::vector<uint8_t> tone;
    for (int i = 0; i < 8000 * 30; ++i) {
      tone.push_back(
          static_cast<uint8_t>(128 + std::lround(100 * std::sin(2 * M_PI * 300 * i / 8000.0))));
    }
    FILE* file = fopen(heard.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(tone.data(), 1, tone.size(), file);
    fclose(file);
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", heard.c_str(), 1);
    freopen("/dev/null", "r", stdin);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    setsid();  // no controlling terminal: the key is the end of standard input
    execl(QUAVEX_SIM_PATH, "quavex-sim", "--play", "--record-from", "mic", "--wav", wav.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const double wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Device time is about 7.3 s with no wait for the key: paced, the run takes about that long.
  EXPECT_GT(wallS, 6.5);
  EXPECT_LT(wallS, 20.0);
  struct stat info = {};
  ASSERT_EQ(stat(played.c_str(), &info), 0);
  const double playedS = static_cast<double>(info.st_size) / (2 * 48000.0);
  EXPECT_GT(playedS, 7.0) << "the whole run reached the sound card";

  std::vector<float> sound;
  uint32_t rateHz = 0;
  std::string error;
  ASSERT_TRUE(readSoundFile(wav, sound, rateHz, error)) << error;
  // The last playback is the recording: the capture side's tone.
  const size_t from = sound.size() - static_cast<size_t>(2.0 * rateHz);
  int crossings = 0;
  for (size_t i = from + 1; i < from + rateHz; ++i) crossings += sound[i - 1] < 0 && sound[i] >= 0;
  EXPECT_NEAR(crossings, 300, 3);
  unlink(played.c_str());
  unlink(heard.c_str());
  unlink(wav.c_str());
}

}  // namespace
