// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/background_renderer.h"
#include "sound/sound_files.h"
#include "sound/sound_renderer.h"
#include "tests/support/simulated_run.h"
#include "tests/support/sound_file_reading.h"

namespace {

constexpr double RATE_HZ = SoundRenderer::OUTPUT_RATE_HZ;

size_t frameAt(uint64_t timeNs) {
  return static_cast<size_t>(double(timeNs) * RATE_HZ / 1e9);
}

double peak(const std::vector<float>& sound, size_t from, size_t to) {
  double level = 0;
  for (size_t i = from; i < to && i < sound.size(); ++i)
    level = std::max(level, double(std::fabs(sound[i])));
  return level;
}

// The frequency of a steady tone, from the times of its rising zero crossings.
double toneFrequencyHz(const std::vector<float>& sound, size_t from, size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (sound[i - 1] < 0 && sound[i] >= 0) {
      const double at = double(i - 1) + sound[i - 1] / (sound[i - 1] - sound[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * RATE_HZ / (last - first);
}

// A whole run rendered to a WAV file, read back with libsndfile.
class RenderedRun : public ::testing::Test {
 protected:
  // What goes into the mix: both parts, or one alone. A part is left out by rendering an empty
  // log for it: a chip never written to is silent, a DAC never given a sample holds 80h.
  enum class Parts { FmAndDac, FmOnly, DacOnly };

  // Renders the run the test has made; returns the sound as read back from the file.
  std::vector<float> renderParts(Parts parts) {
    {
      WavFileSink wav(wavPath, SoundRenderer::OUTPUT_RATE_HZ);
      EXPECT_TRUE(wav.isOpen()) << wav.error();
      const std::vector<FmRegisterWrite> noFmWrites;
      const std::vector<TimedByte> noDacSamples;
      SoundRenderer renderer(parts == Parts::DacOnly ? noFmWrites : logged->fmWrites(),
                             parts == Parts::FmOnly ? noDacSamples : logged->dacSamples(), wav);
      renderer.renderUntil(run.bus.nowNs() + 500000000);
      renderer.finish();
    }
    std::vector<float> frames;
    uint32_t rateHz = 0;
    std::string error;
    EXPECT_TRUE(readSoundFile(wavPath, frames, rateHz, error)) << error;
    EXPECT_EQ(rateHz, SoundRenderer::OUTPUT_RATE_HZ);
    return frames;
  }

  void render(const std::string& recordFrom = "") {
    QuavexSettings settings;
    if (!recordFrom.empty()) {
      fileInput = std::make_unique<FileSampleSource>(recordFrom, settings.sampleRateHz);
      ASSERT_TRUE(fileInput->isOpen()) << fileInput->error();
    }
    logged = &run.logOf(run.addDevice(settings, fileInput.get()));
    ASSERT_EQ(run.run(), 0);
    sound = renderParts(Parts::FmAndDac);
  }
  ~RenderedRun() override { unlink(wavPath.c_str()); }

  std::unique_ptr<FileSampleSource> fileInput;  // outlives the device that hears it
  SimulatedRun run;
  const DeviceLog* logged = nullptr;  // what the device did
  std::string wavPath = "/tmp/quavex-sound-test-" + std::to_string(getpid()) + ".wav";
  std::vector<float> sound;
};

TEST_F(RenderedRun, TwelveNotesAtTheirKeyOnTimesEachAtItsPitch) {
  render();
  std::vector<std::pair<uint64_t, uint16_t>> keyOns;  // time, F-number with block
  uint8_t frequencyLow = 0;
  for (const FmRegisterWrite& w : logged->fmWrites()) {
    if (w.index == 0xA0) frequencyLow = w.value;
    if (w.index == 0xB0 && (w.value & 0x20))
      keyOns.push_back({w.timeNs, uint16_t((w.value & 0x1F) << 8 | frequencyLow)});
  }
  ASSERT_EQ(keyOns.size(), 12u);
  // Onsets: a jump of the level within a millisecond, found by scanning the FM section.
  const size_t window = 48;
  std::vector<size_t> onsets;
  const size_t fmEnd = frameAt(keyOns.back().first) + 4800;
  for (size_t start = window * 4; start + window < fmEnd; start += window) {
    const double before = peak(sound, start - window * 4, start);
    const double after = peak(sound, start, start + window);
    if (after > 0.02 && after > 2 * before) {
      onsets.push_back(start);
      start += 2400;  // one onset per note
    }
  }
  ASSERT_EQ(onsets.size(), 12u);
  for (size_t n = 0; n < 12; ++n) {
    const double expectedS = double(keyOns[n].first) / 1e9;
    EXPECT_NEAR(double(onsets[n]) / RATE_HZ, expectedS, 0.002) << "note " << n + 1;
    const int block = (keyOns[n].second >> 10) & 7;
    const int fnum = keyOns[n].second & 0x3FF;
    const double expectedHz = fnum * (3579545.0 / 72.0) / std::pow(2.0, 20 - block) * 15;
    const size_t from = frameAt(keyOns[n].first) + 96;
    const double measuredHz = toneFrequencyHz(sound, from, from + 2400);
    EXPECT_NEAR(measuredHz, expectedHz, expectedHz * 0.01) << "note " << n + 1;
  }
  // The spacing is the virtual clock's: a pause and nine register writes.
  for (size_t n = 1; n < 12; ++n) {
    EXPECT_NEAR(double(onsets[n] - onsets[n - 1]) / RATE_HZ,
                double(keyOns[n].first - keyOns[n - 1].first) / 1e9, 0.002);
  }
}

TEST_F(RenderedRun, ClipIsPlayedAsTheDacHoldsItMixedWithTheFmWithoutClipping) {
  render();
  const std::vector<float> dacAlone = renderParts(Parts::DacOnly);
  const std::vector<float> fmAlone = renderParts(Parts::FmOnly);
  ASSERT_EQ(dacAlone.size(), sound.size());
  ASSERT_EQ(fmAlone.size(), sound.size());
  // Every clip sample is held, unchanged, for the whole of its tick.
  const std::vector<TimedByte>& played = logged->dacSamples();
  for (size_t i = 0; i < BUILTIN_CLIP_LENGTH; ++i) {
    ASSERT_EQ(played[i].value, BUILTIN_CLIP[i]);
    const float expected = static_cast<float>((BUILTIN_CLIP[i] - 128) * 128) / 32768.0f;
    for (size_t frame = frameAt(played[i].timeNs) + 1; frame < frameAt(played[i + 1].timeNs);
         ++frame) {
      ASSERT_EQ(dacAlone[frame], expected) << "sample " << i << " frame " << frame;
    }
  }
  // The mix is the sum of the two halves, to the last bit, everywhere.
  for (size_t frame = 0; frame < sound.size(); ++frame) {
    ASSERT_NEAR(sound[frame], dacAlone[frame] + fmAlone[frame], 1.5 / 32768) << frame;
  }
  EXPECT_LT(peak(sound, 0, sound.size()), 32767 / 32768.0) << "no clipping";
}

TEST_F(RenderedRun, RecordedFileComesBackInTheSecondPlaybackAndSilenceIsSilent) {
  // A 500 Hz tone at 44.1 kHz in stereo: the device hears it mixed down and converted to 8 kHz.
  const std::string tonePath = wavPath + ".tone.wav";
  {
    std::vector<int16_t> stereo;
    for (int i = 0; i < 44100 * 3; ++i) {
      const auto value = int16_t(12000 * std::sin(2 * M_PI * 500 * i / 44100.0));
      stereo.push_back(value);
      stereo.push_back(value);
    }
    SF_INFO info = {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(tonePath.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_short(file, stereo.data(), 44100 * 3);
    sf_close(file);
  }
  render(tonePath);
  unlink(tonePath.c_str());

  const std::vector<uint8_t>& recorded = logged->samplesRecorded();
  ASSERT_EQ(recorded.size(), 18729u);
  const size_t secondPlayback = BUILTIN_CLIP_LENGTH;
  const std::vector<TimedByte>& played = logged->dacSamples();
  ASSERT_GE(played.size(), secondPlayback + recorded.size());
  // The FM is long silent by then: the output is exactly the DAC.
  for (size_t i = 0; i < recorded.size(); ++i) {
    ASSERT_EQ(played[secondPlayback + i].value, recorded[i]);
    const float expected = static_cast<float>((recorded[i] - 128) * 128) / 32768.0f;
    ASSERT_NEAR(sound[frameAt(played[secondPlayback + i].timeNs + 62500)], expected, 1e-4)
        << "sample " << i;
  }
  const size_t from = frameAt(played[secondPlayback + 1000].timeNs);
  EXPECT_NEAR(toneFrequencyHz(sound, from, from + 9600), 500.0, 5.0);

  // While the device records it plays nothing.
  const size_t quietFrom = frameAt(played[secondPlayback - 1].timeNs) + 4800 * 12;
  const size_t quietTo = frameAt(played[secondPlayback].timeNs) - 480;
  ASSERT_LT(quietFrom, quietTo);
  EXPECT_LE(peak(sound, quietFrom, quietTo), 2 / 32768.0);
}

// Whether the folder the tests write in keeps a file's holes (most do; some never leave one).
bool holesAreKept() {
  const std::string probe = "/tmp/quavex-holes-" + std::to_string(getpid());
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  struct stat info = {};
  const bool kept = fd >= 0 && ftruncate(fd, 16 << 20) == 0 && fstat(fd, &info) == 0 &&
                    info.st_blocks * 512 < (1 << 20);
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return kept;
}

struct FramesSink final : SoundSink {
  void write(const int16_t* data, size_t count) override {
    frames.insert(frames.end(), data, data + count);
  }
  void silence(size_t count) override {
    frames.insert(frames.end(), count, 0);
    silentFrames += count;
  }
  std::vector<int16_t> frames;
  uint64_t silentFrames = 0;  // of the frames, those told as silence
};

// A renderer made while the run goes on, told to render at the key wait and at the end: on the
// caller's thread following the device's events, or on threads of its own handed over write by
// write. Either way the sound is the same, frame for frame, as made in one piece from the
// device's logs after the run.
struct DuringRunCase {
  const char* name;
  std::unique_ptr<RunRenderer> (*make)(QuavexDevice& device, SoundSink& sink);
};

class DuringRunSound : public ::testing::TestWithParam<DuringRunCase> {};

TEST_P(DuringRunSound, SameAsRenderedInOnePieceAfterTheRun) {
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(QuavexSettings{});
  FramesSink during;
  const std::unique_ptr<RunRenderer> renderer = GetParam().make(device, during);
  run.console.onKey = [&] {
    renderer->renderUntil(run.bus.nowNs());
    run.bus.passTime(KEY_DELAY_NS);
    renderer->renderUntil(run.bus.nowNs());
  };
  ASSERT_EQ(run.run(), 0);
  const uint64_t endNs = run.bus.nowNs() + 500000000;
  renderer->renderUntil(endNs);
  renderer->finish();

  FramesSink after;
  SoundRenderer whole(run.logOf(device).fmWrites(), run.logOf(device).dacSamples(), after);
  whole.renderUntil(endNs);
  whole.finish();
  ASSERT_GT(after.frames.size(), 7 * SoundRenderer::OUTPUT_RATE_HZ);
  EXPECT_TRUE(during.frames == after.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, DuringRunSound,
    ::testing::Values(DuringRunCase{"InStepFollowingTheDevice",
                                    [](QuavexDevice& device, SoundSink& sink) {
                                      return std::unique_ptr<RunRenderer>(
                                          std::make_unique<SoundRenderer>(device, sink));
                                    }},
                      DuringRunCase{"OnThreadsOfItsOwn",
                                    [](QuavexDevice& device, SoundSink& sink) {
                                      return std::unique_ptr<RunRenderer>(
                                          std::make_unique<BackgroundSoundRenderer>(device, sink));
                                    }}),
    CaseName());

// A key wait's silence told to the sink as such, at the key and at the end, on the caller's thread
// or on threads of its own: the same frames, frame for frame, as a renderer from the logs makes
// stepping a tenth of a second at a time (never more than one piece at once, so every frame mixed).
struct SilenceCase {
  const char* name;
  uint64_t keyDelayNs;
  bool ownThreads;
};

class SilentStretches : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(SilentStretches, AreTheFramesEveryPieceMakes) {
  const SilenceCase& c = GetParam();
  SimulatedRun run;
  QuavexDevice& device = run.addDevice(QuavexSettings{});
  FramesSink during;
  std::unique_ptr<RunRenderer> renderer;
  if (c.ownThreads) {
    renderer = std::make_unique<BackgroundSoundRenderer>(device, during);
  } else {
    renderer = std::make_unique<SoundRenderer>(device, during);
  }
  run.console.onKey = [&] {
    renderer->renderUntil(run.bus.nowNs());
    run.bus.passTime(c.keyDelayNs);
    renderer->renderUntil(run.bus.nowNs());
  };
  ASSERT_EQ(run.run(), 0);
  const uint64_t endNs = run.bus.nowNs() + 3000000000;
  renderer->renderUntil(endNs);
  renderer->finish();

  FramesSink stepped;
  SoundRenderer steps(run.logOf(device).fmWrites(), run.logOf(device).dacSamples(), stepped);
  for (uint64_t at = 100000000; at < endNs; at += 100000000) steps.renderUntil(at);
  steps.renderUntil(endNs);
  steps.finish();
  EXPECT_EQ(stepped.silentFrames, 0u);
  ASSERT_EQ(during.frames.size(), stepped.frames.size());
  EXPECT_TRUE(during.frames == stepped.frames);
  // Most of the key wait went to the sink as silence.
  EXPECT_GE(during.silentFrames, c.keyDelayNs / 2 * SoundRenderer::OUTPUT_RATE_HZ / 1000000000);
}

INSTANTIATE_TEST_SUITE_P(KeyWaits, SilentStretches,
                         ::testing::Values(SilenceCase{"TwoSeconds", 2000000000, false},
                                           SilenceCase{"TwoSecondsOnThreads", 2000000000, true},
                                           SilenceCase{"TwoMinutes", 121000000000, false},
                                           SilenceCase{"TwoMinutesOnThreads", 121000000000, true}),
                         CaseName());

// Long stretches of a silent chip made from logs at once and a tenth of a second at a time: the
// same frames, with the DAC held away from silence, or at rest between samples far apart.
TEST(SilentStretches, FromLogsAreTheFramesEveryPieceMakes) {
  constexpr uint64_t S = 1000000000;
  const std::vector<FmRegisterWrite> noFm;
  const struct {
    const char* name;
    std::vector<TimedByte> dac;
    uint64_t endNs;
    bool silenceTold;
  } cases[] = {
      {"held away from silence",
       {{S / 3, 0xC0}, {130 * S, QuavexDevice::DAC_SILENCE}},
       200 * S,
       true},
      {"a sample far on",
       {{61 * S + 123456789, 0xFF}, {61 * S + 200000000, QuavexDevice::DAC_SILENCE}},
       125 * S,
       true},
      {"samples a piece apart",
       {{S / 4, 0x90}, {S / 2, 0x80}, {S / 2 + S / 4, 0x70}},
       3 * S,
       false},
  };
  for (const auto& c : cases) {
    FramesSink once, stepped;
    SoundRenderer onceRenderer(noFm, c.dac, once), steps(noFm, c.dac, stepped);
    onceRenderer.renderUntil(c.endNs);
    onceRenderer.finish();
    for (uint64_t at = S / 10; at < c.endNs; at += S / 10) steps.renderUntil(at);
    steps.renderUntil(c.endNs);
    steps.finish();
    ASSERT_EQ(once.frames.size(), stepped.frames.size()) << c.name;
    EXPECT_TRUE(once.frames == stepped.frames) << c.name;
    EXPECT_EQ(once.silentFrames > 0, c.silenceTold) << c.name;
  }
}

// A DAC that holds a sample while the host is late (no sample logged yet) keeps it over the whole
// stretch, the same as when the next sample was already known: half scale on the DAC is a
// quarter in the mix.
TEST(HeldDac, KeepsItsValueUntilTheNextSampleHoweverTheStretchIsRendered) {
  const std::vector<FmRegisterWrite> noFm;
  constexpr uint64_t HELD_UNTIL_NS = 1500000000, END_NS = 2000000000;
  const std::vector<TimedByte> whole = {{0, 0xC0}, {HELD_UNTIL_NS, QuavexDevice::DAC_SILENCE}};
  FramesSink known;
  SoundRenderer knownRenderer(noFm, whole, known);
  knownRenderer.renderUntil(END_NS);
  knownRenderer.finish();

  std::vector<TimedByte> growing = {whole[0]};
  FramesSink late;
  SoundRenderer lateRenderer(noFm, growing, late);
  lateRenderer.renderUntil(HELD_UNTIL_NS - 500000000);  // nothing logged after the first sample
  growing.push_back(whole[1]);
  lateRenderer.renderUntil(END_NS);
  lateRenderer.finish();

  const size_t heldFrames = HELD_UNTIL_NS / 1000 * SoundRenderer::OUTPUT_RATE_HZ / 1000000;
  ASSERT_GE(late.frames.size(), heldFrames + 1000);
  for (size_t i = 1; i < heldFrames; i += 997) ASSERT_EQ(late.frames[i], 8192) << "frame " << i;
  EXPECT_EQ(late.frames[heldFrames + 10], 0);
  EXPECT_TRUE(late.frames == known.frames);
}

// A WAV whose sound has long silences, one at its end, written to each kind of output: it reads
// back as the frames and zeros it was given, and where a new file can hold holes the silences
// take no room on the disk. A file the caller opened without emptying it gets its silences
// written over what was there.
struct WavOutputCase {
  const char* name;
  enum Kind { NewFile, ExistingFileKept, Pipe } kind;
};

class WavSilence : public ::testing::TestWithParam<WavOutputCase> {};

TEST_P(WavSilence, ReadsBackAsWrittenOnEveryOutput) {
  const WavOutputCase& c = GetParam();
  const std::string path = "/tmp/quavex-wav-silence-" + std::to_string(getpid()) + ".wav";
  constexpr size_t LONG_SILENCE = 400000, END_SILENCE = 300000;  // frames: 800 and 600 KB
  std::vector<int16_t> ramp(3000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 21 - 30000);
  // The data the sink is given, as the file holds it (little-endian frames).
  std::string data;
  auto frames = [&](const int16_t* f, size_t count) {
    for (size_t i = 0; i < count; ++i) data += {char(f[i] & 0xFF), char(uint16_t(f[i]) >> 8)};
  };
  frames(ramp.data(), ramp.size());
  data.append(LONG_SILENCE * 2, '\0');
  frames(ramp.data(), 7);
  data.append(END_SILENCE * 2, '\0');

  // What was in the existing file before: not zeros anywhere.
  const std::string before(data.size() + 44 + 5000, '\x5A');
  if (c.kind == WavOutputCase::ExistingFileKept) std::ofstream(path, std::ios::binary) << before;
  int pipeEnds[2] = {-1, -1};
  FILE* stream = nullptr;
  std::string piped;
  std::thread reader;
  if (c.kind == WavOutputCase::Pipe) {
    ASSERT_EQ(pipe(pipeEnds), 0);
    stream = fdopen(pipeEnds[1], "w");
    reader = std::thread([&] {
      char piece[65536];
      for (ssize_t n; (n = read(pipeEnds[0], piece, sizeof piece)) > 0;) piped.append(piece, n);
    });
  } else {
    stream = fopen(path.c_str(), c.kind == WavOutputCase::NewFile ? "w+" : "r+");
  }
  ASSERT_NE(stream, nullptr);
  {
    WavFileSink wav(stream, SoundRenderer::OUTPUT_RATE_HZ, c.kind != WavOutputCase::Pipe);
    wav.write(ramp.data(), ramp.size());
    wav.silence(LONG_SILENCE);
    wav.write(ramp.data(), 7);
    wav.silence(END_SILENCE);
    ASSERT_TRUE(wav.close()) << wav.error();
  }
  fclose(stream);
  std::string written;
  if (c.kind == WavOutputCase::Pipe) {
    reader.join();
    close(pipeEnds[0]);
    written = piped;
  } else {
    std::ifstream in(path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct stat info = {};
  const bool statted = stat(path.c_str(), &info) == 0;
  unlink(path.c_str());

  ASSERT_GE(written.size(), 44 + data.size());
  EXPECT_EQ(written.substr(0, 4), "RIFF");
  EXPECT_TRUE(written.substr(44, data.size()) == data) << "the sound's data differs";
  if (c.kind == WavOutputCase::ExistingFileKept) {
    EXPECT_EQ(written.size(), before.size());
    EXPECT_EQ(written.substr(44 + data.size()), before.substr(44 + data.size()));
  } else {
    EXPECT_EQ(written.size(), 44 + data.size());
  }
  if (c.kind == WavOutputCase::NewFile && statted && holesAreKept()) {
    // The data's 1.4 MB in blocks of 512 bytes: the silences would be most of them.
    EXPECT_LT(info.st_blocks * 512, 256 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, WavSilence,
                         ::testing::Values(WavOutputCase{"NewFile", WavOutputCase::NewFile},
                                           WavOutputCase{"ExistingFileKept",
                                                         WavOutputCase::ExistingFileKept},
                                           WavOutputCase{"Pipe", WavOutputCase::Pipe}),
                         CaseName());

}  // namespace
