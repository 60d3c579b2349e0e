// SPDX-License-Identifier: GPL-2.0-or-later
// The sigrok decoder in decoders/quavex, run by sigrok-cli on the port lines of whole runs, read
// back against what the software device itself took in the same runs: command bytes, FM register
// writes, the sizes of sample blocks, every sample byte in both directions, and the ways the
// program drove the port wrongly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "device/violations.h"
#include "host_timing/host_timing.h"
#include "tests/support/case_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/simulated_run.h"
#include "tests/support/traffic.h"
#include "traces/trace_file.h"

namespace {

using ::operator<<;  // table cases print as their names

std::string findOnPath(const char* program) {
  const char* path = getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// One annotation as sigrok-cli's trace output gives it: its row, its text and its span.
struct Annotation {
  std::string row;
  std::string text;
  double startUs;
  double endUs;
};

struct Decoded {
  int exitCode = -1;
  std::string errors;
  std::vector<Annotation> annotations;
};

// What the decoder made of the run, row by row, in the device's terms.
struct Transactions {
  std::vector<uint8_t> commands;
  std::vector<std::pair<uint8_t, uint8_t>> fmWrites;
  std::vector<uint32_t> blocksSent, blocksRead;
  std::vector<uint8_t> replies, resetAnswers, fmStatusReads;
  std::vector<uint8_t> samplesSent, samplesRead;
  std::vector<std::string> warnings;
};

uint8_t hexByte(const std::string& text) {
  return static_cast<uint8_t>(std::stoul(text, nullptr, 16));
}

// The annotations that ended before `beforeUs`.
Transactions transactionsOf(const std::vector<Annotation>& annotations, double beforeUs = 1e300) {
  static const std::regex command(R"(Command ([0-9A-F]{2})h \([a-z]+\))");
  static const std::regex fmWrite(R"(FM write ([0-9A-F]{2})h = ([0-9A-F]{2})h \(.*\))");
  static const std::regex block(R"(Block (sent|read): (\d+) bytes(?: \(.*\))?)");
  static const std::regex reply(R"(Reply byte ([0-9A-F]{2})h)");
  static const std::regex reset(R"(Reset: answer ([0-9A-F]{2})h, .*)");
  static const std::regex fmStatus(R"(FM status read ([0-9A-F]{2})h)");
  static const std::regex sample(R"((Sent|Read) ([0-9A-F]{2})h)");
  Transactions found;
  std::smatch match;
  for (const Annotation& a : annotations) {
    if (a.endUs >= beforeUs) continue;
    if (a.row == "Warnings") {
      found.warnings.push_back(a.text);
    } else if (std::regex_match(a.text, match, command)) {
      found.commands.push_back(hexByte(match[1]));
    } else if (std::regex_match(a.text, match, fmWrite)) {
      found.fmWrites.emplace_back(hexByte(match[1]), hexByte(match[2]));
    } else if (std::regex_match(a.text, match, block)) {
      (match[1] == "sent" ? found.blocksSent : found.blocksRead)
          .push_back(static_cast<uint32_t>(std::stoul(match[2])));
    } else if (std::regex_match(a.text, match, reply)) {
      found.replies.push_back(hexByte(match[1]));
    } else if (std::regex_match(a.text, match, reset)) {
      found.resetAnswers.push_back(hexByte(match[1]));
    } else if (std::regex_match(a.text, match, fmStatus)) {
      found.fmStatusReads.push_back(hexByte(match[1]));
    } else if (std::regex_match(a.text, match, sample)) {
      (match[1] == "Sent" ? found.samplesSent : found.samplesRead).push_back(hexByte(match[2]));
    }
  }
  return found;
}

// The device's own log in the same terms; only what it took before `beforeNs`.
Transactions deviceLog(const QuavexDevice& device, uint64_t beforeNs = UINT64_MAX) {
  Transactions log;
  for (const TimedByte& command : device.commands())
    if (command.timeNs < beforeNs) log.commands.push_back(command.value);
  for (const FmRegisterWrite& write : device.fmWrites())
    if (write.timeNs < beforeNs) log.fmWrites.emplace_back(write.index, write.value);
  log.blocksSent = device.playbackBlocks();
  log.blocksRead = device.recordBlocks();
  log.samplesSent = device.samplesPlayed();
  log.samplesRead = device.samplesRecorded();
  for (const Violation& v : device.violations()) {
    // The wires show what the host did, not when the device's clock ran dry.
    if (v.kind == ViolationKind::PlaybackUnderrun || v.kind == ViolationKind::RecordOverrun)
      continue;
    const bool valued = v.kind != ViolationKind::ReplyReadWithNoneReady &&
                        v.kind != ViolationKind::RecordReadWithNothingCaptured;
    log.warnings.push_back(violationName(v.kind) + (valued ? " (" + hex2(v.value) + "h)" : ""));
  }
  return log;
}

void expectSameTransactions(const Transactions& decoded, const Transactions& device) {
  EXPECT_EQ(decoded.commands, device.commands);
  EXPECT_EQ(decoded.fmWrites, device.fmWrites);
  EXPECT_EQ(decoded.blocksSent, device.blocksSent);
  EXPECT_EQ(decoded.blocksRead, device.blocksRead);
  EXPECT_EQ(decoded.samplesSent, device.samplesSent);
  EXPECT_EQ(decoded.samplesRead, device.samplesRead);
  EXPECT_EQ(decoded.warnings, device.warnings);
}

// Keeps the time of one access of the run, given by its number (1 for the first).
class AccessClock final : public BusObserver {
 public:
  explicit AccessClock(uint64_t watchedAccess) : watched_(watchedAccess) {}
  void observe(const PortAccess&, uint64_t timeNs) override {
    if (++count_ == watched_) watchedAtNs = timeNs;
  }
  uint64_t watchedAtNs = UINT64_MAX;

 private:
  uint64_t watched_;
  uint64_t count_ = 0;
};

class SigrokDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    sigrokCli = findOnPath("sigrok-cli");
    if (sigrokCli.empty()) GTEST_SKIP() << "sigrok-cli is not installed: the decoder is not tried";
    char name[] = "/tmp/quavex-decoder-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    if (!dir.empty()) system(("rm -rf " + dir).c_str());
  }

  // Runs the whole program on a device with these settings and dumps its lines to `vcdPath`.
  // `unplugWatch`: the time of this access is kept in unplugAtNs (the first access the device
  // no longer takes when it is unplugged after the one before).
  void runToVcd(const QuavexSettings& settings, uint32_t accessTimeNs, uint64_t unplugWatch = 0,
                HostTiming* timing = nullptr) {
    run = std::make_unique<SimulatedRun>(accessTimeNs);
    if (timing != nullptr) run->bus.useHostTiming(*timing);
    device = &run->addDevice(settings);
    vcdPath = dir + "/run.vcd";
    FILE* file = fopen(vcdPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    AccessClock clock(unplugWatch);
    {
      VcdWriter vcd(file, settings.baseAddress);
      run->bus.addObserver(vcd);
      // Only when asked: the dump alone takes the bus's way for observers of changes, as
      // quavex-sim --vcd does.
      if (unplugWatch != 0) run->bus.addObserver(clock);
      run->run();
    }
    ASSERT_EQ(fclose(file), 0);
    unplugAtNs = clock.watchedAtNs;
  }

  // `nsPerSample`: the dump's nanoseconds to one sample; 0 for a capture file (.sr).
  ChildRun sigrok(const std::string& capture, uint32_t nsPerSample,
                  const std::vector<std::string>& output, const std::string& decoderOptions = "") {
    std::vector<std::string> args;
    if (nsPerSample != 0) {
      // compress: a key wait of an hour becomes a second of samples.
      args = {"-I", "vcd:downsample=" + std::to_string(nsPerSample) +
                        ":compress=" + std::to_string(1000000000 / nsPerSample)};
    }
    for (const std::string& arg :
         {std::string("-i"), capture, std::string("-P"), "quavex" + decoderOptions})
      args.push_back(arg);
    args.insert(args.end(), output.begin(), output.end());
    return runChild(sigrokCli, args, {"SIGROKDECODE_DIR=" QUAVEX_DECODERS_DIR});
  }

  // Every annotation of the rows asked for, from sigrok-cli's trace output.
  Decoded decode(const std::string& vcd, uint32_t accessTimeNs,
                 const std::string& rows = "transactions:samples:warnings",
                 const std::string& decoderOptions = "") {
    const ChildRun child =
        sigrok(vcd, accessTimeNs, {"-A", "quavex=" + rows, "--protocol-decoder-jsontrace"},
               decoderOptions);
    Decoded decoded;
    decoded.exitCode = child.exitCode;
    decoded.errors = child.errors;
    static const std::regex event(
        R"rx(\{"ph": "([BE])", "ts": ([0-9.]+), "pid": "[^"]*", "tid": "([^"]*)", "name": "(.*)"\},?)rx");
    std::istringstream lines(child.output);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
      if (!std::regex_match(line, match, event)) continue;
      if (match[1] == "B") {
        decoded.annotations.push_back({match[3], match[4], std::stod(match[2]), 0});
      } else {
        // The end of the last annotation begun with this text in this row.
        for (auto a = decoded.annotations.rbegin(); a != decoded.annotations.rend(); ++a) {
          if (a->row == match[3] && a->text == match[4]) {
            a->endUs = std::stod(match[2]);
            break;
          }
        }
      }
    }
    return decoded;
  }

  std::string sigrokCli, dir, vcdPath;
  std::unique_ptr<SimulatedRun> run;
  QuavexDevice* device = nullptr;
  uint64_t unplugAtNs = UINT64_MAX;
};

TEST_F(SigrokDecoder, NormalRunDecodesIntoTheDevicesOwnLog) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const Decoded decoded = decode(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  const Transactions found = transactionsOf(decoded.annotations);
  expectSameTransactions(found, deviceLog(*device));
  EXPECT_EQ(found.resetAnswers, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(found.replies, (std::vector<uint8_t>{0x01, 0x10}));
  EXPECT_EQ(found.fmStatusReads, std::vector<uint8_t>{QuavexDevice::FM_STATUS_IDLE});
  // The clip, the recording, and the recording played back.
  EXPECT_EQ(found.blocksSent.size(), 30u + 74u);
}

TEST_F(SigrokDecoder, BinaryOutputIsEachDirectionsSampleBytes) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::vector<uint8_t>& played = device->samplesPlayed();
  const std::vector<uint8_t>& recorded = device->samplesRecorded();
  const ChildRun playedOut =
      sigrok(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS, {"-B", "quavex=played"});
  ASSERT_EQ(playedOut.exitCode, 0) << playedOut.errors;
  EXPECT_EQ(playedOut.output, std::string(played.begin(), played.end()));
  const ChildRun recordedOut =
      sigrok(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS, {"-B", "quavex=recorded"});
  ASSERT_EQ(recordedOut.exitCode, 0) << recordedOut.errors;
  EXPECT_EQ(recordedOut.output, std::string(recorded.begin(), recorded.end()));
}

struct FaultCase {
  const char* name;
  QuavexSettings settings;
  uint32_t accessTimeNs;
};

QuavexSettings stuckBusyFrom(uint32_t event) {
  QuavexSettings settings;
  settings.busyStuckFrom = event;
  return settings;
}
QuavexSettings sampleRate(uint32_t hz) {
  QuavexSettings settings;
  settings.sampleRateHz = hz;
  return settings;
}
QuavexSettings unpluggedAfter(uint64_t accesses) {
  QuavexSettings settings;
  settings.unplugAfterAccesses = accesses;
  return settings;
}

const FaultCase FAULTS[] = {
    // The program recovers with resets until it gives the device up.
    {"StuckBusyFromAnFmWrite", stuckBusyFrom(5), 1000},
    {"StuckBusyFromTheVersionCommand", stuckBusyFrom(1), 1000},
    // At 500 ns an access, the FM value comes before the chip is done with its index.
    {"FmValueWhileTheChipIsBusy", QuavexSettings{}, 500},
    // A host slower than the device's sample clock: every readiness test after a block finds
    // the device ready at once, so the ready line never drops between two blocks.
    {"HostSlowerThanTheSampleClock", sampleRate(48000), 20000},
    {"UnpluggedInTheFmDemo", unpluggedAfter(300000), 1000},
    {"UnpluggedInTheRecording", unpluggedAfter(4000000), 1000},
    {"UnpluggedInThePlayback", unpluggedAfter(2300000), 1000},
};

class SigrokDecoderFaults : public SigrokDecoder,
                            public ::testing::WithParamInterface<FaultCase> {};

// The decoder sees what the device took and what it counted as wrong. After an unplug the wires
// cannot tell that the device no longer takes anything: the decoder's part there is to say that
// nothing drives the status lines any more.
TEST_P(SigrokDecoderFaults, DecodesIntoTheDevicesLogAndViolations) {
  const FaultCase& fault = GetParam();
  const uint64_t unplug = fault.settings.unplugAfterAccesses;
  runToVcd(fault.settings, fault.accessTimeNs, unplug != 0 ? unplug + 1 : 0);
  const Decoded decoded = decode(vcdPath, fault.accessTimeNs);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  const double unplugUs = unplug != 0 ? static_cast<double>(unplugAtNs) / 1000 : 1e300;
  Transactions found = transactionsOf(decoded.annotations, unplugUs);
  expectSameTransactions(found, deviceLog(*device, unplugAtNs));
  if (unplug != 0) {
    const Transactions after = transactionsOf(decoded.annotations);
    ASSERT_GT(after.warnings.size(), found.warnings.size());
    EXPECT_EQ(after.warnings[found.warnings.size()],
              "status lines all high: no device drives them");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SigrokDecoderFaults, ::testing::ValuesIn(FAULTS), CaseName());

// The same lines as the connector's pins carry them: STROBE, AUTOFD, SELECTIN and BUSY inverted.
TEST_F(SigrokDecoder, PinLevelsDecodeAsRegisterValues) {
  runToVcd(stuckBusyFrom(5), VirtualBus::ISA_ACCESS_TIME_NS);
  std::ifstream in(vcdPath);
  std::ofstream out(dir + "/pins.vcd");
  std::string line;
  while (std::getline(in, line)) {
    // Value changes are "0<id>" or "1<id>"; the inverted lines are ')' '*' ',' and '1'.
    if (line.size() == 2 && (line[0] == '0' || line[0] == '1') &&
        std::string(")*,1").find(line[1]) != std::string::npos) {
      line[0] = line[0] == '0' ? '1' : '0';
    }
    out << line << '\n';
  }
  out.close();
  const Decoded asRegisters = decode(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS);
  const Decoded asPins = decode(dir + "/pins.vcd", VirtualBus::ISA_ACCESS_TIME_NS,
                                "transactions:samples:warnings", ":levels=pins");
  ASSERT_EQ(asPins.exitCode, 0) << asPins.errors;
  const Transactions found = transactionsOf(asPins.annotations);
  expectSameTransactions(found, transactionsOf(asRegisters.annotations));
  EXPECT_EQ(found.resetAnswers.size(), transactionsOf(asRegisters.annotations).resetAnswers.size());
  EXPECT_GT(found.resetAnswers.size(), 1u);
}

// A capture cut short, and one of random line changes: decoded without the decoder failing.
TEST_F(SigrokDecoder, DamagedCapturesDecodeWithoutFailing) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::string whole = readWholeFile(vcdPath);
  const std::string cutPath = dir + "/cut.vcd";
  std::ofstream(cutPath) << whole.substr(0, whole.size() / 2);
  const Decoded cut = decode(cutPath, VirtualBus::ISA_ACCESS_TIME_NS, "transactions:warnings");
  EXPECT_EQ(cut.exitCode, 0) << cut.errors;
  EXPECT_EQ(cut.errors.find("Traceback"), std::string::npos) << cut.errors;
  EXPECT_EQ(cut.errors.find("srd"), std::string::npos) << cut.errors;
  // What it shows up to the cut is the start of the whole run's decoding.
  const Transactions cutFound = transactionsOf(cut.annotations);
  const Transactions log = deviceLog(*device);
  ASSERT_GT(cutFound.commands.size(), 0u);
  EXPECT_TRUE(std::equal(cutFound.commands.begin(), cutFound.commands.end(), log.commands.begin()));
  EXPECT_TRUE(std::equal(cutFound.fmWrites.begin(), cutFound.fmWrites.end(), log.fmWrites.begin()));

  const size_t header = whole.find("$end\n", whole.find("$dumpvars")) + 5;
  std::ostringstream random;
  random << whole.substr(0, header);
  std::mt19937 generator(12345);
  const char ids[] = "!\"#$%&'()*+,-./01";
  for (int step = 1; step <= 20000; ++step) {
    random << '#' << step * 1000 << '\n';
    for (int change = 0; change < 1 + static_cast<int>(generator() % 4); ++change)
      random << (generator() % 2) << ids[generator() % 17] << '\n';
  }
  const std::string randomPath = dir + "/random.vcd";
  std::ofstream(randomPath) << random.str();
  const Decoded noise = decode(randomPath, VirtualBus::ISA_ACCESS_TIME_NS, "transactions:warnings");
  EXPECT_EQ(noise.exitCode, 0) << noise.errors;
  EXPECT_EQ(noise.errors, "");
  EXPECT_GT(transactionsOf(noise.annotations).warnings.size(), 0u);
}

}  // namespace

namespace {

// The decoder's names for the port's lines, in its channel order; the dump names them the same
// in capitals.
const char* const DECODER_CHANNELS[] = {"d0",    "d1",     "d2",       "d3",     "d4",   "d5",
                                        "d6",    "d7",     "strobe",   "autofd", "init", "selectin",
                                        "error", "select", "paperout", "ack",    "busy"};
constexpr int CHANNELS = 17;

std::string dumpChannel(int channel) {
  std::string name = DECODER_CHANNELS[channel];
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

// ":d0=D0:..." with decoder channel i on dump channel wiring[i] (-1: left out).
std::string mapping(const std::vector<int>& wiring) {
  std::string options;
  for (int i = 0; i < CHANNELS; ++i) {
    if (wiring[i] >= 0)
      options += std::string(":") + DECODER_CHANNELS[i] + "=" + dumpChannel(wiring[i]);
  }
  return options;
}

std::vector<int> straightWiring() {
  std::vector<int> wiring(CHANNELS);
  for (int i = 0; i < CHANNELS; ++i) wiring[i] = i;
  return wiring;
}

bool saysMisMapped(const Decoded& decoded) {
  for (const Annotation& a : decoded.annotations)
    if (a.text.find("channels look mis-mapped") != std::string::npos) return true;
  return false;
}

// Annotations of the transaction and sample rows: what the decoder claims happened.
size_t claims(const Decoded& decoded) {
  size_t count = 0;
  for (const Annotation& a : decoded.annotations)
    if (a.row == "Transactions" || a.row == "Sample bytes") ++count;
  return count;
}

struct TimedCase {
  const char* name;
  HostTiming::Model model;
  uint64_t seed;
  uint32_t nsPerSample;  // 250: 4 MHz
  bool captureFile;      // made into sigrok's .sr session file first, as an analyser writes
};

class SigrokDecoderTimed : public SigrokDecoder, public ::testing::WithParamInterface<TimedCase> {};

// On a real host's timing, sampled as a logic analyser samples: every command, FM write, block
// size in both directions, sample byte and warning is what the device took.
TEST_P(SigrokDecoderTimed, DecodesIntoTheDevicesOwnLog) {
  const TimedCase& c = GetParam();
  HostTiming timing(c.model, VirtualBus::ISA_ACCESS_TIME_NS, c.seed);
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS, 0, &timing);
  std::string capture = vcdPath;
  uint32_t nsPerSample = c.nsPerSample;
  if (c.captureFile) {
    capture = dir + "/run.sr";
    const ChildRun convert = runChild(
        sigrokCli,
        {"-I", "vcd:downsample=" + std::to_string(c.nsPerSample), "-i", vcdPath, "-o", capture});
    ASSERT_EQ(convert.exitCode, 0) << convert.errors;
    nsPerSample = 0;
  }
  const Decoded decoded = decode(capture, nsPerSample);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_FALSE(saysMisMapped(decoded));
  const Transactions found = transactionsOf(decoded.annotations);
  expectSameTransactions(found, deviceLog(*device));
  EXPECT_EQ(found.blocksSent.size(), 30u + 74u);
  EXPECT_EQ(found.blocksRead.size(), 74u);
  EXPECT_EQ(found.replies, (std::vector<uint8_t>{0x01, 0x10}));
}

INSTANTIATE_TEST_SUITE_P(
    HostTimings, SigrokDecoderTimed,
    ::testing::Values(TimedCase{"DosPcSeed1", HostTiming::Model::DosPc, 1, 250, false},
                      TimedCase{"DosPcSeed2", HostTiming::Model::DosPc, 2, 250, false},
                      TimedCase{"DosPcSeed3", HostTiming::Model::DosPc, 3, 250, false},
                      TimedCase{"PpdevSeed1", HostTiming::Model::LinuxPpdev, 1, 250, false},
                      TimedCase{"PpdevSeed2", HostTiming::Model::LinuxPpdev, 2, 250, false},
                      TimedCase{"PpdevSeed3", HostTiming::Model::LinuxPpdev, 3, 1000, false},
                      TimedCase{"DosPcFile4MHz", HostTiming::Model::DosPc, 4, 250, true},
                      TimedCase{"DosPcFile8MHz", HostTiming::Model::DosPc, 5, 125, true},
                      TimedCase{"DosPcFile25MHz", HostTiming::Model::DosPc, 6, 40, true},
                      TimedCase{"PpdevFile1MHz", HostTiming::Model::LinuxPpdev, 4, 1000, true},
                      TimedCase{"PpdevFile25MHz", HostTiming::Model::LinuxPpdev, 5, 40, true}),
    CaseName());

// Channels that are not where the decoder takes them: it says so before it claims anything, and
// decodes no further.
struct MisMappedCase {
  const char* name;
  std::vector<std::pair<int, int>> swaps;  // decoder channels whose dump channels trade places
  bool reversed;                           // every channel on the one at the other end
  const char* levels;                      // the levels option given
  // Caught before anything is claimed; else only where the lines first show it (the ready line
  // and ACK, traded, look alike until the first ready report).
  bool beforeAnyClaim = true;
};

class SigrokDecoderMisMapped : public SigrokDecoder,
                               public ::testing::WithParamInterface<MisMappedCase> {};

TEST_P(SigrokDecoderMisMapped, SaysSoBeforeClaimingAnything) {
  const MisMappedCase& c = GetParam();
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  std::vector<int> wiring = straightWiring();
  if (c.reversed) std::reverse(wiring.begin(), wiring.end());
  for (const auto& [a, b] : c.swaps) std::swap(wiring[a], wiring[b]);
  const Decoded decoded =
      decode(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS, "transactions:samples:warnings",
             mapping(wiring) + ":levels=" + c.levels);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_TRUE(saysMisMapped(decoded));
  if (c.beforeAnyClaim) {
    EXPECT_EQ(claims(decoded), 0u);
  }
}

// D6 and D7 traded: the reset's FFh and the first command byte (11h) read the same either way,
// and so do the FM writes' register numbers; the first sign is the play command, 42h read as 82h,
// which is a host's breach as much as a wiring's.
TEST_F(SigrokDecoder, HighDataLinesTradedShowAsAnUnknownCommand) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  std::vector<int> wiring = straightWiring();
  std::swap(wiring[6], wiring[7]);
  const Decoded decoded = decode(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS,
                                 "transactions:samples:warnings", mapping(wiring));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const std::vector<std::string> warnings = transactionsOf(decoded.annotations).warnings;
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "unknown command byte (82h)");
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, SigrokDecoderMisMapped,
    ::testing::Values(MisMappedCase{"Reversed", {}, true, "register"},
                      MisMappedCase{"TwoDataLines", {{0, 1}}, false, "register"},
                      MisMappedCase{"MiddleDataLines", {{4, 5}}, false, "register"},
                      MisMappedCase{"StrobeAndAutofd", {{8, 9}}, false, "register"},
                      MisMappedCase{"InitAndSelectin", {{10, 11}}, false, "register"},
                      MisMappedCase{"ErrorAndBusy", {{12, 16}}, false, "register"},
                      MisMappedCase{"SelectAndAck", {{13, 15}}, false, "register", false},
                      MisMappedCase{"DataAndControl", {{3, 10}}, false, "register"},
                      MisMappedCase{"PinLevelsOfARegisterDump", {}, false, "pins"}),
    CaseName());

// Random wirings, as a user's analyser channels come: every one is caught.
TEST_F(SigrokDecoder, EveryShuffledMappingIsCaughtBeforeAnyClaim) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  // The start of the run is enough: the decoder must have spoken by then.
  const std::string whole = readWholeFile(vcdPath);
  const std::string startPath = dir + "/start.vcd";
  std::ofstream(startPath) << whole.substr(0, whole.size() / 20);
  std::mt19937 generator(2026);
  for (int round = 0; round < 12; ++round) {
    std::vector<int> wiring = straightWiring();
    do {
      std::shuffle(wiring.begin(), wiring.end(), generator);
    } while (wiring == straightWiring());
    const Decoded decoded = decode(startPath, VirtualBus::ISA_ACCESS_TIME_NS,
                                   "transactions:samples:warnings", mapping(wiring));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_TRUE(saysMisMapped(decoded)) << mapping(wiring);
    EXPECT_EQ(claims(decoded), 0u) << mapping(wiring);
  }
}

// A status line left out (a 16-channel analyser): the transactions still decode, and the decoder
// says what the missing line costs.
TEST_F(SigrokDecoder, EachStatusLineCanBeLeftOut) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const Transactions log = deviceLog(*device);
  for (int missing = 12; missing < CHANNELS; ++missing) {
    std::vector<int> wiring = straightWiring();
    wiring[missing] = -1;
    const Decoded decoded = decode(vcdPath, VirtualBus::ISA_ACCESS_TIME_NS,
                                   "transactions:samples:warnings", mapping(wiring));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    const Transactions found = transactionsOf(decoded.annotations);
    SCOPED_TRACE(dumpChannel(missing));
    EXPECT_FALSE(saysMisMapped(decoded));
    EXPECT_EQ(found.commands, log.commands);
    EXPECT_EQ(found.fmWrites, log.fmWrites);
    EXPECT_EQ(found.blocksSent, log.blocksSent);
    EXPECT_EQ(found.samplesSent, log.samplesSent);
    EXPECT_EQ(found.blocksRead.size(), log.blocksRead.size());
    EXPECT_EQ(found.warnings.size(), 1u) << "only the note of what is missing";
    ASSERT_FALSE(found.warnings.empty());
    EXPECT_EQ(found.warnings[0].rfind("Without " + dumpChannel(missing), 0), 0u)
        << found.warnings[0];
  }
}

}  // namespace
