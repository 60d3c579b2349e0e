// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/process_state.h"
#include "tests/support/sound_file_reading.h"

namespace {

// Starts quavex-sim --play with `args` on SDL's disk audio driver, which plays to `played` in
// real time and hears `heard` (when given) on its capture side, in a session of its own: with
// no controlling terminal the key is a byte of `input` (the end of it with none). Standard error
// goes to `errors`.
pid_t startOnDiskAudio(const std::vector<std::string>& args, const std::string& played,
                       const std::string& heard = "", int input = -1,
                       const std::string& errors = "/dev/null",
                       const std::string& output = "/dev/null") {
  const pid_t child = fork();
  if (child != 0) return child;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  if (!heard.empty()) setenv("SDL_DISKAUDIOFILEIN", heard.c_str(), 1);
  if (input >= 0) {
    dup2(input, STDIN_FILENO);
  } else {
    freopen("/dev/null", "r", stdin);
  }
  freopen(output.c_str(), "w", stdout);
  freopen(errors.c_str(), "w", stderr);
  setsid();
  std::vector<char*> argv = {const_cast<char*>("quavex-sim"), const_cast<char*>("--play")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(QUAVEX_SIM_PATH, argv.data());
  _exit(127);
}

// quavex-sim --play on SDL's disk audio driver: the run is played to a file in real time, and
// the recording comes from another file through the driver's capture side.
TEST(LiveRun, PlaysPacedToTheWallClockAndRecordsFromTheCaptureSide) {
  const std::string base = "/tmp/quavex-live-" + std::to_string(getpid());
  const std::string played = base + ".raw", heard = base + ".in.raw", wav = base + ".wav";
  {
    // What the sound card's input hears: a 300 Hz tone, 8-bit unsigned at the device's rate.
    std::vector<uint8_t> tone;
    tone.reserve(8000 * 30);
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
  const pid_t child = startOnDiskAudio({"--record-from", "mic", "--wav", wav}, played, heard);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const double wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Device time is about 7.3 s with no wait for the key: paced, the run takes about that long.
  EXPECT_GT(wallS, 6.5);
  EXPECT_LT(wallS, 60.0);  // not never: a loaded sanitizer build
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

// The stretches of sound in a recording: (first, last) frame of each, quieter gaps of at least
// 0.3 s between them.
std::vector<std::pair<size_t, size_t>> soundStretches(const std::vector<float>& sound,
                                                      uint32_t rateHz) {
  std::vector<std::pair<size_t, size_t>> stretches;
  const size_t gap = rateHz * 3 / 10;
  for (size_t i = 0; i < sound.size(); ++i) {
    if (std::fabs(sound[i]) < 200.0f / 32768) continue;
    if (stretches.empty() || i - stretches.back().second > gap) stretches.push_back({i, i});
    stretches.back().second = i;
  }
  return stretches;
}

// The key comes seconds after the prompt: the sound card plays silence meanwhile and hears the
// recording's playback as far after the chime as the WAV does (the key wait is not queued to the
// card on top of the silence it already played), and the end waits until all of it is heard.
TEST(LiveRun, AKeyAfterSeveralSecondsKeepsTheCardInStepWithTheRun) {
  const std::string base = "/tmp/quavex-live-key-" + std::to_string(getpid());
  const std::string played = base + ".raw", wav = base + ".wav", said = base + ".out";
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // The pipe's writing end is closed on exec, so that the run sees the end of its input only
  // when this test closes its own.
  fcntl(keys[1], F_SETFD, FD_CLOEXEC);
  const pid_t child = startOnDiskAudio({"--wav", wav}, played, "", keys[0], "/dev/null", said);
  close(keys[0]);
  ASSERT_TRUE(waitUntil([&] {
    return readWholeFile(said).find("Type a key") != std::string::npos;
  })) << readWholeFile(said);
  sleep(6);  // the user takes their time
  ASSERT_EQ(write(keys[1], "k", 1), 1);
  close(keys[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<float> inFile, heard;
  uint32_t rateHz = 0;
  std::string error;
  ASSERT_TRUE(readSoundFile(wav, inFile, rateHz, error)) << error;
  std::vector<int16_t> raw;
  {
    FILE* file = fopen(played.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    int16_t frames[4096];
    size_t count;
    while ((count = fread(frames, sizeof frames[0], 4096, file)) > 0) {
      raw.insert(raw.end(), frames, frames + count);
    }
    fclose(file);
  }
  for (int16_t frame : raw) heard.push_back(frame / 32768.0f);
  const auto fileStretches = soundStretches(inFile, rateHz);
  const auto cardStretches = soundStretches(heard, rateHz);
  // FM notes and chime, then the recording played back after the key and the recording.
  ASSERT_EQ(fileStretches.size(), 2u);
  ASSERT_EQ(cardStretches.size(), 2u) << "the card missed the playback of the recording";
  const double fileGapS = double(fileStretches[1].first - fileStretches[0].second) / rateHz;
  const double cardGapS = double(cardStretches[1].first - cardStretches[0].second) / rateHz;
  EXPECT_GT(fileGapS, 6.0) << "the key wait is in the WAV";
  // Within a second: the disk driver keeps to the wall clock only as well as a loaded machine
  // lets it (0.4 s off seen on two busy cores), while a wait queued to the card on top of the
  // silence it played would put the playback the whole wait (6 s) late.
  EXPECT_NEAR(cardGapS, fileGapS, 1.0) << "the card heard the playback out of step";
  const double fileLastS = double(fileStretches[1].second - fileStretches[1].first) / rateHz;
  const double cardLastS = double(cardStretches[1].second - cardStretches[1].first) / rateHz;
  EXPECT_NEAR(cardLastS, fileLastS, 0.5) << "the card did not hear the whole playback";
  unlink(played.c_str());
  unlink(wav.c_str());
  unlink(said.c_str());
}

#ifdef QUAVEX_COM_PATH
// A DOS program played live: QUAVEX.COM keeps to the wall clock with nothing said; a program
// that stalls the emulated PC (a second of work with no port access, twice) starves the card,
// which is said once.
using ::operator<<;  // table cases print as their names

struct LiveDosCase {
  const char* name;
  bool stalls;
};

class LiveDosRun : public ::testing::TestWithParam<LiveDosCase> {};

// 524,288 port accesses (half a second of device time: the card is playing by then), a loop
// of 2^27 rounds with none, twice; then the accesses again and the end (interrupt 21h function
// 4Ch).
std::vector<uint8_t> stallingProgram() {
  // mov bx,8 / again: mov cx,0 / out 80h,al / loop $-2 / dec bx / jnz again
  const std::vector<uint8_t> accesses = {0xBB, 0x08, 0x00, 0xB9, 0x00, 0x00, 0xE6,
                                         0x80, 0xE2, 0xFC, 0x4B, 0x75, 0xF6};
  const std::vector<uint8_t> stall = {0x66, 0xB9, 0x00, 0x00, 0x00, 0x08, 0x66, 0x49, 0x75, 0xFC};
  std::vector<uint8_t> program;
  for (int round = 0; round < 2; ++round) {
    program.insert(program.end(), accesses.begin(), accesses.end());
    program.insert(program.end(), stall.begin(), stall.end());
  }
  program.insert(program.end(), accesses.begin(), accesses.end());
  program.insert(program.end(), {0xB8, 0x00, 0x4C, 0xCD, 0x21});
  return program;
}

TEST_P(LiveDosRun, KeepsRealTimeOrSaysOnceThatItFellBehind) {
  const std::string base = "/tmp/quavex-live-dos-" + std::to_string(getpid());
  const std::string played = base + ".raw", errors = base + ".err";
  std::string program = QUAVEX_COM_PATH;
  if (GetParam().stalls) {
    program = base + ".com";
    const std::vector<uint8_t> bytes = stallingProgram();
    FILE* file = fopen(program.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = startOnDiskAudio({"--dos-program", program}, played, "", -1, errors);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const double wallS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = readWholeFile(errors);
  const std::string behind =
      "quavex-sim: the run fell behind the sound card, which ran out of sound: what it played "
      "has gaps\n";
  size_t times = 0;
  for (size_t at = said.find(behind); at != std::string::npos; at = said.find(behind, at + 1))
    ++times;
  if (GetParam().stalls) {
    EXPECT_EQ(times, 1u) << said;
  } else {
    EXPECT_EQ(times, 0u) << said;
    // Paced: device time is about 7.3 s with no wait for the key, and all of it was played.
    EXPECT_GT(wallS, 6.5);
    EXPECT_LT(wallS, 60.0);  // not never: a loaded sanitizer build
    struct stat info = {};
    ASSERT_EQ(stat(played.c_str(), &info), 0);
    EXPECT_GT(static_cast<double>(info.st_size) / (2 * 48000.0), 7.0);
  }
  unlink(played.c_str());
  unlink(errors.c_str());
  if (GetParam().stalls) unlink(program.c_str());
}

INSTANTIATE_TEST_SUITE_P(Programs, LiveDosRun,
                         ::testing::Values(LiveDosCase{"QuavexCom", false},
                                           LiveDosCase{"StallingProgram", true}),
                         [](const ::testing::TestParamInfo<LiveDosCase>& p) {
                           return std::string(p.param.name);
                         });
#endif

}  // namespace
