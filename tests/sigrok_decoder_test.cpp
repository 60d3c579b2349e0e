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
#include <list>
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

// A dump's nanoseconds to one sample where the host's accesses take their nominal 1 us: 4 MHz,
// as an analyser would sample such a port.
constexpr uint32_t ISA_SAMPLE_NS = 250;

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
  // Values a host strobed before the FM chip was done with their index.
  std::vector<std::pair<uint8_t, uint8_t>> fmWritesTooEarly;
};

uint8_t hexByte(const std::string& text) {
  return static_cast<uint8_t>(std::stoul(text, nullptr, 16));
}

// The annotations that ended before `beforeUs`.
Transactions transactionsOf(const std::vector<Annotation>& annotations, double beforeUs = 1e300) {
  static const std::regex command(R"(Command ([0-9A-F]{2})h \([a-z]+\))");
  static const std::regex fmWrite(R"(FM write ([0-9A-F]{2})h = ([0-9A-F]{2})h \(.*\))");
  static const std::regex fmEarly(
      R"(FM write ([0-9A-F]{2})h = ([0-9A-F]{2})h \(.*\), [0-9.]+ us too early for the chip)");
  // The device takes a value strobed within its index time as a strobe while busy.
  static const std::string tooEarly = "FM value before the chip's index time";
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
      found.warnings.push_back(a.text.rfind(tooEarly, 0) == 0
                                   ? "strobe while busy" + a.text.substr(tooEarly.size())
                                   : a.text);
    } else if (std::regex_match(a.text, match, fmEarly)) {
      found.fmWritesTooEarly.emplace_back(hexByte(match[1]), hexByte(match[2]));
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
Transactions deviceLog(const QuavexDevice& device, const DeviceLog& logged,
                       uint64_t beforeNs = UINT64_MAX) {
  Transactions log;
  for (const TimedByte& command : logged.commands())
    if (command.timeNs < beforeNs) log.commands.push_back(command.value);
  for (const FmRegisterWrite& write : logged.fmWrites())
    if (write.timeNs < beforeNs) log.fmWrites.emplace_back(write.index, write.value);
  log.blocksSent = logged.playbackBlocks();
  log.blocksRead = logged.recordBlocks();
  log.samplesSent = logged.samplesPlayed();
  log.samplesRead = logged.samplesRecorded();
  for (const Violation& v : device.violations()) {
    if (v.timeNs >= beforeNs) continue;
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
    logged = &run->logOf(*device);
    vcdPath = dir + "/run.vcd";
    FILE* file = fopen(vcdPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    AccessClock clock(unplugWatch);
    {
      VcdWriter vcd(file, protocol::STANDARD_PORT_ADDRESSES[0]);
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
      // compress: every quiet stretch longer than compressNs (pauses, the key wait, waits for
      // the device to be ready) becomes that long; every line change stays where it is.
      args = {"-I", "vcd:downsample=" + std::to_string(nsPerSample) +
                        ":compress=" + std::to_string(compressNs / nsPerSample)};
    }
    for (const std::string& arg :
         {std::string("-i"), capture, std::string("-P"), decoderId + decoderOptions})
      args.push_back(arg);
    args.insert(args.end(), output.begin(), output.end());
    return runChild(sigrokCli, args, {"SIGROKDECODE_DIR=" + decodersDir});
  }

  // Every annotation of the rows asked for, from sigrok-cli's trace output.
  Decoded decode(const std::string& vcd, uint32_t accessTimeNs,
                 const std::string& rows = "transactions:samples:warnings",
                 const std::string& decoderOptions = "") {
    const ChildRun child =
        sigrok(vcd, accessTimeNs, {"-A", decoderId + "=" + rows, "--protocol-decoder-jsontrace"},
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
  const DeviceLog* logged = nullptr;  // what the device did
  uint64_t unplugAtNs = UINT64_MAX;
  // 20 ms: the capture's times are the device's only up to the first longer quiet stretch.
  uint64_t compressNs = 20000000;
  // The decoder sigrok-cli runs, and the folder it is found in.
  std::string decoderId = "quavex";
  std::string decodersDir = QUAVEX_DECODERS_DIR;
};

TEST_F(SigrokDecoder, NormalRunDecodesIntoTheDevicesOwnLog) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const Decoded decoded = decode(vcdPath, ISA_SAMPLE_NS);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  const Transactions found = transactionsOf(decoded.annotations);
  expectSameTransactions(found, deviceLog(*device, *logged));
  EXPECT_EQ(found.resetAnswers, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(found.replies, (std::vector<uint8_t>{0x01, 0x10}));
  EXPECT_EQ(found.fmStatusReads, std::vector<uint8_t>{QuavexDevice::FM_STATUS_IDLE});
  // The clip, the recording, and the recording played back.
  EXPECT_EQ(found.blocksSent.size(), 30u + 74u);
}

TEST_F(SigrokDecoder, BinaryOutputIsEachDirectionsSampleBytes) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::vector<uint8_t>& played = logged->samplesPlayed();
  const std::vector<uint8_t>& recorded = logged->samplesRecorded();
  const ChildRun playedOut = sigrok(vcdPath, ISA_SAMPLE_NS, {"-B", "quavex=played"});
  ASSERT_EQ(playedOut.exitCode, 0) << playedOut.errors;
  EXPECT_EQ(playedOut.output, std::string(played.begin(), played.end()));
  const ChildRun recordedOut = sigrok(vcdPath, ISA_SAMPLE_NS, {"-B", "quavex=recorded"});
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
QuavexSettings silentOnVersion() {
  QuavexSettings settings;
  settings.answersVersion = false;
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
    // The host reads both reply bytes after its wait times out: two breaches, no reply.
    {"NoVersionReply", silentOnVersion(), 1000},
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
  compressNs = 1000000000;  // the decoded times are held to the device's up to the unplug
  const Decoded decoded = decode(vcdPath, std::min(fault.accessTimeNs / 4, ISA_SAMPLE_NS));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  const double unplugUs = unplug != 0 ? static_cast<double>(unplugAtNs) / 1000 : 1e300;
  Transactions found = transactionsOf(decoded.annotations, unplugUs);
  expectSameTransactions(found, deviceLog(*device, *logged, unplugAtNs));
  if (unplug != 0) {
    const Transactions after = transactionsOf(decoded.annotations);
    ASSERT_GT(after.warnings.size(), found.warnings.size());
    EXPECT_EQ(after.warnings[found.warnings.size()],
              "status lines all high: no device drives them");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, SigrokDecoderFaults, ::testing::ValuesIn(FAULTS), CaseName());

struct ProtocolHalfCase {
  const char* name;
  HostTiming::Model model;
  QuavexSettings settings;
  uint32_t nsPerSample;
};

class SigrokDecoderProtocolHalf : public SigrokDecoder,
                                  public ::testing::WithParamInterface<ProtocolHalfCase> {};

// The protocol half on its own (tests/decoders/quavex_exact: every change of the control lines
// handed to it as it comes, none of the conditioning), on captures with no glitches sampled fast
// enough for the host: the device's own log, breaches included.
TEST_P(SigrokDecoderProtocolHalf, DecodesTheLinesAsTheyComeIntoTheDevicesLog) {
  const ProtocolHalfCase& c = GetParam();
  HostTiming timing(c.model, VirtualBus::ISA_ACCESS_TIME_NS, 31);
  runToVcd(c.settings, VirtualBus::ISA_ACCESS_TIME_NS, 0, &timing);
  // The two decoders side by side, as libsigrokdecode looks for them in one folder.
  const std::string decoders = dir + "/decoders";
  ASSERT_EQ(system(("mkdir " + decoders + " && cp -r " QUAVEX_DECODERS_DIR "/quavex " +
                    QUAVEX_TEST_DECODERS_DIR "/quavex_exact " + decoders)
                       .c_str()),
            0);
  decoderId = "quavex_exact";
  decodersDir = decoders;
  const Decoded decoded = decode(vcdPath, c.nsPerSample);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  ASSERT_FALSE(decoded.annotations.empty());
  expectSameTransactions(transactionsOf(decoded.annotations), deviceLog(*device, *logged));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, SigrokDecoderProtocolHalf,
    ::testing::Values(
        ProtocolHalfCase{"Exact4MHz", HostTiming::Model::Exact, QuavexSettings{}, 250},
        ProtocolHalfCase{"FastCard25MHz", HostTiming::Model::FastCard, QuavexSettings{}, 40},
        ProtocolHalfCase{"SlowPc1MHz", HostTiming::Model::SlowPc, QuavexSettings{}, 1000},
        ProtocolHalfCase{"NoVersionReplyDosPc8MHz", HostTiming::Model::DosPc, silentOnVersion(),
                         125},
        ProtocolHalfCase{"StuckBusyDosPc8MHz", HostTiming::Model::DosPc, stuckBusyFrom(5), 125}),
    CaseName());

struct SimFaultCase {
  const char* name;
  std::vector<std::string> args;
};

class SigrokDecoderSimFaults : public SigrokDecoder,
                               public ::testing::WithParamInterface<SimFaultCase> {};

// quavex-sim's own dump of a faulty device: the decoder's breaches are the ones quavex-sim
// counts (its summary lines on standard error), and every wait the device stayed busy through
// until the host reset it is named so, never as a pause.
TEST_P(SigrokDecoderSimFaults, NameWhatTheDeviceDid) {
  std::vector<std::string> args = GetParam().args;
  const std::string vcd = dir + "/sim.vcd";
  args.insert(args.end(), {"--vcd", vcd});
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, args);
  ASSERT_GE(sim.exitCode, 0) << sim.errors;
  std::vector<std::string> violations;
  static const std::regex violation(R"(quavex-sim: device at [0-9A-F]+h: access \d+: (.*))");
  std::istringstream lines(sim.errors);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_match(line, match, violation)) continue;
    std::string text = match[1];
    // The decoder gives no value where the device shows none: a reply read with none ready.
    if (text.rfind("reply read when none is ready", 0) == 0) text = "reply read when none is ready";
    violations.push_back(text);
  }
  const Decoded decoded = decode(vcd, ISA_SAMPLE_NS, "transactions:warnings");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const Transactions found = transactionsOf(decoded.annotations);
  EXPECT_EQ(found.warnings, violations);
  size_t stayedBusy = 0;
  for (const Annotation& a : decoded.annotations) {
    stayedBusy += a.text.rfind("The device stayed busy: waited ", 0) == 0;
    EXPECT_EQ(a.text.rfind("Pause", 0) == 0 && stayedBusy > 0, false) << a.text;
  }
  // Each reset after the first ends a wait the device stayed busy through.
  EXPECT_EQ(stayedBusy, found.resetAnswers.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SigrokDecoderSimFaults,
    ::testing::Values(SimFaultCase{"NoVersionReply", {"--no-version-reply"}},
                      SimFaultCase{"BusyStuckFromTheVersionCommand", {"--busy-stuck-from", "1"}},
                      SimFaultCase{"BusyStuckFromAnFmWrite", {"--busy-stuck-from", "5"}}),
    CaseName());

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
  const Decoded asRegisters = decode(vcdPath, ISA_SAMPLE_NS);
  const Decoded asPins =
      decode(dir + "/pins.vcd", ISA_SAMPLE_NS, "transactions:samples:warnings", ":levels=pins");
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
  const Decoded cut = decode(cutPath, ISA_SAMPLE_NS, "transactions:warnings");
  EXPECT_EQ(cut.exitCode, 0) << cut.errors;
  EXPECT_EQ(cut.errors.find("Traceback"), std::string::npos) << cut.errors;
  EXPECT_EQ(cut.errors.find("srd"), std::string::npos) << cut.errors;
  // What it shows up to the cut is the start of the whole run's decoding.
  const Transactions cutFound = transactionsOf(cut.annotations);
  const Transactions log = deviceLog(*device, *logged);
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
  const Decoded noise = decode(randomPath, ISA_SAMPLE_NS, "transactions:warnings");
  EXPECT_EQ(noise.exitCode, 0) << noise.errors;
  EXPECT_EQ(noise.errors, "");
  EXPECT_GT(transactionsOf(noise.annotations).warnings.size(), 0u);

  // No $timescale: no sample rate. One line saying so, not a traceback.
  const size_t timescale = whole.find("$timescale");
  ASSERT_NE(timescale, std::string::npos);
  const size_t timescaleEnd = whole.find("$end", timescale) + 4;
  const std::string noRatePath = dir + "/no-rate.vcd";
  std::ofstream(noRatePath) << whole.substr(0, timescale) + whole.substr(timescaleEnd);
  const Decoded noRate = decode(noRatePath, 0, "transactions:warnings");
  EXPECT_EQ(noRate.exitCode, 0);
  EXPECT_EQ(noRate.errors,
            "quavex: the capture gives no sample rate (a VCD needs a $timescale, a CSV -I "
            "csv:samplerate=N): nothing decoded\n");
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

// A byte read back off the status lines, as the decoder shows it where some of its bits are on
// lines not in the capture: hex where all are known, else the bits with ? for the unknown.
std::string shownByte(uint8_t byte, uint8_t known) {
  if (known == 0xFF) return hex2(byte) + "h";
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) {
    bits += known >> bit & 1 ? (byte >> bit & 1 ? '1' : '0') : '?';
    if (bit == 4) bits += ' ';
  }
  return bits + "b";
}

// The texts after `prefix` of the annotations of `row` that start with it.
std::vector<std::string> textsAfter(const Decoded& decoded, const std::string& row,
                                    const std::string& prefix) {
  std::vector<std::string> texts;
  for (const Annotation& a : decoded.annotations)
    if (a.row == row && a.text.rfind(prefix, 0) == 0) texts.push_back(a.text.substr(prefix.size()));
  return texts;
}

// A dump's value changes, to cut and to add glitches to as a capture of the same lines would
// show them.
struct Vcd {
  struct Change {
    uint64_t timeNs;
    int channel;  // 0 to 16, in the dump's (and the decoder's) order
    bool high;
  };
  std::string header;  // up to "$enddefinitions $end"
  bool initial[CHANNELS] = {};
  std::vector<Change> changes;
  uint64_t endNs = 0;

  static Vcd read(const std::string& text) {
    Vcd vcd;
    const size_t body = text.find("$enddefinitions $end\n") + 21;
    vcd.header = text.substr(0, body);
    std::istringstream lines(text.substr(body));
    std::string line;
    uint64_t now = 0;
    bool dumping = false;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      if (line[0] == '#') {
        now = std::stoull(line.substr(1));
      } else if (line == "$dumpvars") {
        dumping = true;
      } else if (line == "$end") {
        dumping = false;
      } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
        const int channel = line[1] - '!';
        if (dumping)
          vcd.initial[channel] = line[0] == '1';
        else
          vcd.changes.push_back({now, channel, line[0] == '1'});
      }
    }
    vcd.endNs = now;
    return vcd;
  }

  // `psPerTick`: 0 for the dump's own 1 ns steps, else one step (a sample) of that many ps, for
  // rates no whole number of ns makes (24 MHz: 41667 ps).
  std::string text(uint32_t psPerTick = 0) const {
    std::ostringstream out;
    std::string head = header;
    const auto tick = [&](uint64_t ns) {
      return psPerTick == 0 ? ns : (ns * 1000 + psPerTick - 1) / psPerTick;
    };
    if (psPerTick != 0) {
      const size_t at = head.find("$timescale");
      head.replace(at, head.find("$end", at) - at,
                   "$timescale " + std::to_string(psPerTick) + " ps ");
    }
    out << head << "#0\n$dumpvars\n";
    for (int c = 0; c < CHANNELS; ++c) out << initial[c] << static_cast<char>('!' + c) << '\n';
    out << "$end\n";
    uint64_t now = 0;
    for (const Change& change : changes) {
      if (tick(change.timeNs) != now) out << '#' << (now = tick(change.timeNs)) << '\n';
      out << change.high << static_cast<char>('!' + change.channel) << '\n';
    }
    if (tick(endNs) > now) out << '#' << tick(endNs) << '\n';
    return out.str();
  }

  // The capture of an analyser armed at `atNs`: the lines as they stood then, and what follows.
  Vcd from(uint64_t atNs) const {
    Vcd cut = *this;
    cut.changes.clear();
    for (const Change& change : changes) {
      if (change.timeNs <= atNs)
        cut.initial[change.channel] = change.high;
      else
        cut.changes.push_back({change.timeNs - atNs, change.channel, change.high});
    }
    cut.endNs = endNs - atNs;
    return cut;
  }

  // This capture with `next` after it, joined where this one ends: there the lines jump to
  // where the next one's start.
  Vcd then(const Vcd& next) const {
    Vcd joined = *this;
    bool level[CHANNELS];
    std::copy(initial, initial + CHANNELS, level);
    for (const Change& change : changes) level[change.channel] = change.high;
    for (int c = 0; c < CHANNELS; ++c)
      if (next.initial[c] != level[c]) joined.changes.push_back({endNs, c, next.initial[c]});
    for (const Change& change : next.changes)
      joined.changes.push_back({endNs + change.timeNs, change.channel, change.high});
    joined.endNs = endNs + next.endNs;
    return joined;
  }

  // The capture of an analyser stopped at `atNs`.
  Vcd until(uint64_t atNs) const {
    Vcd cut = *this;
    cut.changes.clear();
    for (const Change& change : changes)
      if (change.timeNs < atNs) cut.changes.push_back(change);
    cut.endNs = atNs;
    return cut;
  }

  // The same lines as the connector's pins carry them: STROBE, AUTOFD, SELECTIN and BUSY inverted.
  void toPinLevels() {
    for (int channel : {8, 9, 11, 16}) initial[channel] = !initial[channel];
    for (Change& change : changes)
      if (change.channel == 8 || change.channel == 9 || change.channel == 11 ||
          change.channel == 16)
        change.high = !change.high;
  }

  // The line states (control values) the host made, in order, each once.
  std::vector<uint8_t> lineStates() const {
    bool level[CHANNELS];
    std::copy(initial, initial + CHANNELS, level);
    const auto control = [&] {
      return static_cast<uint8_t>(level[8] | level[9] << 1 | level[10] << 2 | level[11] << 3);
    };
    std::vector<uint8_t> states = {control()};
    for (size_t i = 0; i < changes.size(); ++i) {
      level[changes[i].channel] = changes[i].high;
      const bool lastAtItsTime =
          i + 1 == changes.size() || changes[i + 1].timeNs != changes[i].timeNs;
      if (lastAtItsTime && control() != states.back()) states.push_back(control());
    }
    return states;
  }

  // Whether no control line changes within [fromNs, toNs].
  bool controlQuiet(uint64_t fromNs, uint64_t toNs) const {
    auto at = std::lower_bound(changes.begin(), changes.end(), fromNs,
                               [](const Change& c, uint64_t t) { return c.timeNs < t; });
    for (; at != changes.end() && at->timeNs <= toNs; ++at)
      if (at->channel >= 8 && at->channel < 12) return false;
    return true;
  }

  // Adds pulses one sample long (`sampleNs`) on each control line in turn, at random moments
  // where no control line changes nearby: the glitches of a cheap analyser's unfiltered input.
  // Returns how many.
  int addPulses(uint32_t sampleNs, int count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<Change> added;
    int made = 0;
    for (int tries = 0; made < count && tries < 100 * count; ++tries) {
      const uint64_t t = random() % endNs / sampleNs * sampleNs + sampleNs / 2;
      if (t < 4 * sampleNs || !controlQuiet(t - 3 * sampleNs, t + 4 * sampleNs)) continue;
      const int channel = 8 + made % 4;
      const bool level = levelAt(channel, t);
      added.push_back({t, channel, !level});
      added.push_back({t + sampleNs, channel, level});
      ++made;
    }
    merge(added);
    return made;
  }

  // Makes every edge of every line bounce for minNs to maxNs: the line goes back and forth two to
  // six times before it settles (ringing on a long cable, or a slow edge through the threshold).
  // The bouncing ends before the line's next edge. Returns how many edges bounce.
  int addBouncing(uint32_t minNs, uint32_t maxNs, uint64_t seed, uint64_t fromNs = 0) {
    std::mt19937_64 random(seed);
    std::vector<uint64_t> next(changes.size());
    std::vector<uint64_t> nextOf(CHANNELS, UINT64_MAX);
    for (size_t i = changes.size(); i-- > 0;) {
      next[i] = nextOf[changes[i].channel];
      nextOf[changes[i].channel] = changes[i].timeNs;
    }
    std::vector<Change> added;
    int bounced = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& c = changes[i];
      if (c.timeNs < fromNs) continue;
      uint64_t length = minNs + random() % (maxNs - minNs + 1);
      if (next[i] != UINT64_MAX) length = std::min(length, (next[i] - c.timeNs) / 2);
      const int toggles = 2 * (1 + static_cast<int>(random() % 3));
      if (length < static_cast<uint64_t>(toggles)) continue;
      std::vector<uint64_t> at;
      for (int t = 0; t < toggles; ++t) at.push_back(c.timeNs + 1 + random() % length);
      std::sort(at.begin(), at.end());
      at.back() = c.timeNs + length;  // the last one settles the line where `length` says
      for (int t = 0; t < toggles; ++t) added.push_back({at[t], c.channel, (t % 2 == 1) == c.high});
      ++bounced;
    }
    merge(added);
    return bounced;
  }

  // Makes every `every`-th edge of the control lines ring: the line goes back for one sample and
  // forward again, where no other control line changes in the next four samples.
  int addRinging(uint32_t sampleNs, int every) {
    std::vector<Change> added;
    int edges = 0, rung = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& c = changes[i];
      if (c.channel < 8 || c.channel >= 12 || ++edges % every != 0) continue;
      bool alone = true;  // no other control line changes with it or in the next four samples
      for (size_t j = i; j-- > 0 && changes[j].timeNs == c.timeNs;)
        if (changes[j].channel >= 8 && changes[j].channel < 12) alone = false;
      for (size_t j = i + 1; j < changes.size() && changes[j].timeNs <= c.timeNs + 4 * sampleNs;
           ++j)
        if (changes[j].channel >= 8 && changes[j].channel < 12) alone = false;
      if (!alone) continue;
      added.push_back({c.timeNs + sampleNs, c.channel, !c.high});
      added.push_back({c.timeNs + 2 * sampleNs, c.channel, c.high});
      ++rung;
    }
    merge(added);
    return rung;
  }

 private:
  bool levelAt(int channel, uint64_t t) const {
    bool level = initial[channel];
    for (const Change& change : changes) {
      if (change.timeNs > t) break;
      if (change.channel == channel) level = change.high;
    }
    return level;
  }
  void merge(std::vector<Change>& added) {
    changes.insert(changes.end(), added.begin(), added.end());
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.timeNs < b.timeNs; });
  }
};

bool saysTooSlow(const Decoded& decoded) {
  for (const Annotation& a : decoded.annotations)
    if (a.text.rfind("Sampled too slowly for this host", 0) == 0) return true;
  return false;
}

size_t glitchesShown(const Decoded& decoded) {
  size_t count = 0;
  for (const Annotation& a : decoded.annotations)
    if (a.row == "Glitches" && a.text.rfind("Glitch ", 0) == 0) ++count;
  return count;
}

template <typename T>
bool isPrefix(const std::vector<T>& part, const std::vector<T>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}
template <typename T>
bool isSuffix(const std::vector<T>& part, const std::vector<T>& whole) {
  return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
}

enum class Glitches { None, Pulses, Ringing, Bouncing };
// Where the capture is cut: at the start (armed late) or at the end (stopped early), inside the
// FM demo, the clip's playback, the recording or the recording's playback.
enum class Cut {
  Whole,
  StartInFm,
  StartInClip,
  StartInRecording,
  EndInFm,
  EndInClip,
  EndInRecording,
  EndInPlayback
};
// TooSlowFirst: said before anything at all is shown. Either: one of Decodes and TooSlow, as the
// host's accesses on that run happen to fall. RingingRefused: the edges bounce past what the rate
// tells from an access: said, with every claim before it the device's.
enum class Outcome { Decodes, TooSlow, TooSlowFirst, Either, RingingRefused };

struct CaptureCase {
  const char* name;
  HostTiming::Model model;
  uint64_t seed;
  uint32_t nsPerSample;  // 1000: 1 MHz, 500, 250, 125, 40: 25 MHz
  Glitches glitches;
  Cut cut;
  Outcome outcome;
  bool captureFile = false;  // as sigrok's .sr session file, whole and uncompressed
  // Bouncing: every edge of every line bounces for this long (ns).
  uint32_t bounceMinNs = 0, bounceMaxNs = 0;
  // A rate no whole number of ns per sample makes: one sample is this many ps (then the capture
  // is a .sr file, and nsPerSample is what the glitches are made of).
  uint32_t psPerSample = 0;
};

class SigrokDecoderCaptures : public SigrokDecoder,
                              public ::testing::WithParamInterface<CaptureCase> {
 protected:
  // The time of the cut: halfway between two of the run's commands (version, play, start, stop,
  // record, start, stop, play, start, stop).
  uint64_t cutNs(Cut cut) const {
    const std::vector<TimedByte>& commands = logged->commands();
    const auto between = [&](size_t a, size_t b) {
      return (commands.at(a).timeNs + commands.at(b).timeNs) / 2;
    };
    switch (cut) {
      case Cut::StartInFm:
      case Cut::EndInFm:
        return between(0, 1);
      case Cut::StartInClip:
      case Cut::EndInClip:
        return between(2, 3);
      case Cut::StartInRecording:
      case Cut::EndInRecording:
        return between(5, 6);
      case Cut::EndInPlayback:
        return between(8, 9);
      default:
        return 0;
    }
  }
};

// A capture of a whole run or part of one, on each host's timing, at rates from 1 to 25 MHz,
// with or without glitches: the decoder's transactions are the device's own, or it says that the
// rate is too low for the host before it claims anything wrong.
TEST_P(SigrokDecoderCaptures, AreTheDevicesOwnLogOrSaidToBeTooSlow) {
  const CaptureCase& c = GetParam();
  HostTiming timing(c.model, VirtualBus::ISA_ACCESS_TIME_NS, c.seed);
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS, 0, &timing);
  Vcd vcd = Vcd::read(readWholeFile(vcdPath));
  const uint64_t at = cutNs(c.cut);
  const bool cutAtStart =
      c.cut == Cut::StartInFm || c.cut == Cut::StartInClip || c.cut == Cut::StartInRecording;
  if (cutAtStart) vcd = vcd.from(at);
  if (c.cut != Cut::Whole && !cutAtStart) vcd = vcd.until(at);
  const Vcd clean = vcd;
  int glitches = 0;
  if (c.glitches == Glitches::Pulses) glitches = vcd.addPulses(c.nsPerSample, 200, c.seed);
  if (c.glitches == Glitches::Ringing) glitches = vcd.addRinging(c.nsPerSample, 7);
  if (c.glitches == Glitches::Bouncing)
    glitches = vcd.addBouncing(c.bounceMinNs, c.bounceMaxNs, c.seed);
  if (c.glitches != Glitches::None) {
    // A fast card's accesses leave room to ring (four quiet samples) only before pauses at 1
    // and 2 MHz: some twenty edges.
    ASSERT_GT(glitches, 10);
  }
  const std::string capturePath = dir + "/capture.vcd";
  std::ofstream(capturePath) << vcd.text(c.psPerSample);
  std::string capture = capturePath;
  uint32_t nsPerSample = c.nsPerSample;
  if (c.captureFile || c.psPerSample != 0) {
    capture = dir + "/capture.sr";
    const ChildRun convert = runChild(
        sigrokCli, {"-I", "vcd:downsample=" + std::to_string(c.psPerSample ? 1 : c.nsPerSample),
                    "-i", capturePath, "-o", capture});
    ASSERT_EQ(convert.exitCode, 0) << convert.errors;
    nsPerSample = 0;
  }
  const Decoded decoded =
      decode(capture, nsPerSample, "lines:transactions:samples:warnings:glitches");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  EXPECT_FALSE(saysMisMapped(decoded));
  const Transactions found = transactionsOf(decoded.annotations);
  const Transactions log = deviceLog(*device, *logged);

  Outcome outcome = c.outcome;
  if (outcome == Outcome::Either)
    outcome = saysTooSlow(decoded) ? Outcome::TooSlow : Outcome::Decodes;
  // In the test log (--gtest_output=xml), for the table of what each case gave.
  RecordProperty("outcome", !saysTooSlow(decoded)  ? "decoded"
                            : claims(decoded) == 0 ? "refused before any claim"
                                                   : "refused after what the rate resolves");
  if (outcome == Outcome::TooSlowFirst) {
    EXPECT_EQ(claims(decoded), 0u);
  }
  if (outcome == Outcome::RingingRefused) {
    // Said, with the reason and what would do, and nothing claimed before it that the device
    // did not take.
    EXPECT_FALSE(saysTooSlow(decoded));
    ASSERT_FALSE(found.warnings.empty());
    EXPECT_EQ(found.warnings.back().rfind("Edges ring", 0), 0u) << found.warnings.back();
    EXPECT_NE(found.warnings.back().find("glitch filter of"), std::string::npos);
    EXPECT_TRUE(isPrefix(found.commands, log.commands));
    EXPECT_TRUE(isPrefix(found.fmWrites, log.fmWrites));
    EXPECT_TRUE(isPrefix(found.blocksSent, log.blocksSent));
    EXPECT_TRUE(isPrefix(found.samplesSent, log.samplesSent));
    EXPECT_TRUE(isPrefix(found.samplesRead, log.samplesRead));
    EXPECT_EQ(found.warnings.size(), 1u);
    return;
  }
  if (outcome != Outcome::Decodes) {
    // Said before anything wrong: what was shown first is the start of the device's log.
    ASSERT_TRUE(saysTooSlow(decoded));
    EXPECT_TRUE(isPrefix(found.commands, log.commands));
    EXPECT_TRUE(isPrefix(found.fmWrites, log.fmWrites));
    EXPECT_TRUE(isPrefix(found.samplesSent, log.samplesSent));
    EXPECT_TRUE(isPrefix(found.samplesRead, log.samplesRead));
    ASSERT_FALSE(found.warnings.empty());
    EXPECT_EQ(found.warnings.back().rfind("Sampled too slowly", 0), 0u) << found.warnings.back();
    return;
  }
  EXPECT_FALSE(saysTooSlow(decoded));
  EXPECT_LE(glitchesShown(decoded), static_cast<size_t>(glitches));
  if (c.cut == Cut::Whole) {
    // The conditioning on its own: the line states it hands on are the host's, each once, with
    // every glitch and bounce dropped. The row shows each state as it ends, and the trace output
    // ends before what the decoder says at the end of the capture: all but the last one or two.
    std::vector<uint8_t> shown;
    for (const Annotation& a : decoded.annotations)
      if (a.row == "Line states") shown.push_back(hexByte(a.text.substr(0, 2)));
    const std::vector<uint8_t> made = clean.lineStates();
    const auto parted = std::mismatch(shown.begin(), shown.end(), made.begin(), made.end());
    EXPECT_TRUE(parted.first == shown.end() && shown.size() + 2 >= made.size())
        << "line states part at " << (parted.first - shown.begin()) << " of " << shown.size()
        << " (" << made.size()
        << " made): " << (parted.first != shown.end() ? hex2(*parted.first) : "end") << " for "
        << (parted.second != made.end() ? hex2(*parted.second) : "end");
    expectSameTransactions(found, log);
    EXPECT_EQ(found.replies, (std::vector<uint8_t>{0x01, 0x10}));
    // A fast card strobes every FM value before the chip's index time: each is shown so.
    EXPECT_EQ(found.fmWritesTooEarly.size(), c.model == HostTiming::Model::FastCard ? 108u : 0u);
    return;
  }
  if (cutAtStart) {
    // Joined mid-way: no breach claimed (at most the note that it joined where the lines
    // cannot show where the device stands), and from where they show it on, everything the
    // device took.
    for (const std::string& warning : found.warnings)
      EXPECT_EQ(warning.rfind("Joined mid-way", 0), 0u) << warning;
    EXPECT_LE(found.warnings.size(), 1u);
    std::vector<uint8_t> commandsAfter;
    for (const TimedByte& command : logged->commands())
      if (command.timeNs > at) commandsAfter.push_back(command.value);
    EXPECT_EQ(found.commands, commandsAfter);
    size_t fmAfter = 0;
    for (const FmRegisterWrite& write : logged->fmWrites()) fmAfter += write.timeNs > at;
    EXPECT_TRUE(isSuffix(found.fmWrites, log.fmWrites));
    EXPECT_GE(found.fmWrites.size() + 1, fmAfter);
    EXPECT_TRUE(isSuffix(found.blocksSent, log.blocksSent));
    EXPECT_TRUE(isSuffix(found.blocksRead, log.blocksRead));
    EXPECT_TRUE(isSuffix(found.samplesSent, log.samplesSent));
    EXPECT_TRUE(isSuffix(found.samplesRead, log.samplesRead));
    // The last playback run is whole.
    EXPECT_GE(found.samplesSent.size(), 18729u);
    return;
  }
  // Stopped early: everything up to the cut, and the run left open said.
  const Transactions before = deviceLog(*device, *logged, at);
  EXPECT_EQ(found.commands, before.commands);
  EXPECT_EQ(found.fmWrites, before.fmWrites);
  EXPECT_TRUE(isPrefix(found.blocksSent, log.blocksSent));
  EXPECT_TRUE(isPrefix(found.blocksRead, log.blocksRead));
  EXPECT_TRUE(isPrefix(found.samplesSent, log.samplesSent));
  EXPECT_TRUE(isPrefix(found.samplesRead, log.samplesRead));
  std::vector<std::string> warnings = found.warnings;
  if (c.cut != Cut::EndInFm) {
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back().rfind("the capture ends inside a", 0), 0u) << warnings.back();
    warnings.pop_back();
  }
  EXPECT_EQ(warnings, before.warnings);
}

using HT = HostTiming::Model;
// Each host at rates that suit it and rates that do not, glitches and ringing at a rate that
// filters them and at one that cannot, and cuts at each point on two hosts.
const std::vector<CaptureCase> GRID = {
    CaptureCase{"Exact1MHz", HT::Exact, 1, 1000, Glitches::None, Cut::Whole, Outcome::TooSlowFirst},
    CaptureCase{"Exact4MHz", HT::Exact, 1, 250, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"DosPc1MHz", HT::DosPc, 1, 1000, Glitches::None, Cut::Whole, Outcome::TooSlowFirst},
    CaptureCase{"DosPc2MHz", HT::DosPc, 2, 500, Glitches::None, Cut::Whole, Outcome::TooSlowFirst},
    CaptureCase{"DosPc4MHz", HT::DosPc, 3, 250, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"DosPc8MHz", HT::DosPc, 4, 125, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"DosPcFile25MHz", HT::DosPc, 5, 40, Glitches::None, Cut::Whole, Outcome::Decodes,
                true},
    CaptureCase{"Ppdev1MHz", HT::LinuxPpdev, 1, 1000, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"PpdevFile2MHz", HT::LinuxPpdev, 2, 500, Glitches::None, Cut::Whole,
                Outcome::Decodes, true},
    CaptureCase{"Ppdev25MHz", HT::LinuxPpdev, 3, 40, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"FastCard1MHz", HT::FastCard, 1, 1000, Glitches::None, Cut::Whole,
                Outcome::TooSlowFirst},
    CaptureCase{"FastCard4MHz", HT::FastCard, 2, 250, Glitches::None, Cut::Whole,
                Outcome::TooSlowFirst},
    CaptureCase{"FastCard8MHz", HT::FastCard, 3, 125, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"FastCard25MHz", HT::FastCard, 4, 40, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"SlowPc1MHz", HT::SlowPc, 1, 1000, Glitches::None, Cut::Whole, Outcome::Decodes},
    CaptureCase{"SlowPc8MHz", HT::SlowPc, 2, 125, Glitches::None, Cut::Whole, Outcome::Decodes},
    // Glitches: dropped where the rate tells them from any access, said to be beyond the
    // rate where it cannot.
    CaptureCase{"PulsesDosPc25MHz", HT::DosPc, 6, 40, Glitches::Pulses, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"PulsesDosPc8MHz", HT::DosPc, 7, 125, Glitches::Pulses, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"PulsesFastCard25MHz", HT::FastCard, 5, 40, Glitches::Pulses, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"PulsesDosPc4MHz", HT::DosPc, 8, 250, Glitches::Pulses, Cut::Whole,
                Outcome::TooSlowFirst},
    CaptureCase{"PulsesSlowPc1MHz", HT::SlowPc, 3, 1000, Glitches::Pulses, Cut::Whole,
                Outcome::TooSlowFirst},
    CaptureCase{"RingingDosPc25MHz", HT::DosPc, 9, 40, Glitches::Ringing, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"RingingPpdev8MHz", HT::LinuxPpdev, 4, 125, Glitches::Ringing, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"RingingFastCard25MHz", HT::FastCard, 6, 40, Glitches::Ringing, Cut::Whole,
                Outcome::Decodes},
    CaptureCase{"RingingSlowPc2MHz", HT::SlowPc, 4, 500, Glitches::Ringing, Cut::Whole,
                Outcome::TooSlowFirst},
    // Every edge of all 17 lines bouncing. Past what the rate tells from an access (200 ns at 12
    // MHz, where a bounce can last the 3 samples an access may: 250 ns; 400 to 600 ns at 24 MHz),
    // said with what would do; at the rate it names, the device's log.
    CaptureCase{"Bouncing200nsDosPc12MHz", HT::DosPc, 14, 83, Glitches::Bouncing, Cut::Whole,
                Outcome::RingingRefused, false, 20, 200, 83333},
    CaptureCase{"Bouncing200nsPpdev12MHz", HT::LinuxPpdev, 6, 83, Glitches::Bouncing, Cut::Whole,
                Outcome::RingingRefused, false, 20, 200, 83333},
    CaptureCase{"Bouncing200nsDosPc24MHz", HT::DosPc, 14, 41, Glitches::Bouncing, Cut::Whole,
                Outcome::Decodes, false, 20, 200, 41667},
    CaptureCase{"Bouncing200nsPpdev25MHz", HT::LinuxPpdev, 6, 40, Glitches::Bouncing, Cut::Whole,
                Outcome::Decodes, false, 20, 200},
    CaptureCase{"Bouncing600nsDosPc24MHz", HT::DosPc, 15, 41, Glitches::Bouncing, Cut::Whole,
                Outcome::RingingRefused, false, 400, 600, 41667},
    CaptureCase{"Bouncing600nsFastCard24MHz", HT::FastCard, 9, 41, Glitches::Bouncing, Cut::Whole,
                Outcome::RingingRefused, false, 400, 600, 41667},
    CaptureCase{"Bouncing600nsSlowPc24MHz", HT::SlowPc, 6, 41, Glitches::Bouncing, Cut::Whole,
                Outcome::RingingRefused, false, 400, 600, 41667},

    // Armed late and stopped early.
    CaptureCase{"StartInFmDosPc8MHz", HT::DosPc, 10, 125, Glitches::None, Cut::StartInFm,
                Outcome::Decodes},
    CaptureCase{"StartInClipDosPc8MHz", HT::DosPc, 11, 125, Glitches::None, Cut::StartInClip,
                Outcome::Decodes},
    CaptureCase{"StartInRecordingPpdev1MHz", HT::LinuxPpdev, 5, 1000, Glitches::None,
                Cut::StartInRecording, Outcome::Decodes},
    CaptureCase{"StartInClipPulsesFastCard25MHz", HT::FastCard, 7, 40, Glitches::Pulses,
                Cut::StartInClip, Outcome::Decodes},
    CaptureCase{"EndInFmFastCard25MHz", HT::FastCard, 8, 40, Glitches::None, Cut::EndInFm,
                Outcome::Decodes},
    CaptureCase{"EndInClipDosPc8MHz", HT::DosPc, 12, 125, Glitches::None, Cut::EndInClip,
                Outcome::Decodes},
    CaptureCase{"EndInRecordingSlowPc1MHz", HT::SlowPc, 5, 1000, Glitches::None,
                Cut::EndInRecording, Outcome::Decodes},
    CaptureCase{"EndInPlaybackRingingDosPc25MHz", HT::DosPc, 13, 40, Glitches::Ringing,
                Cut::EndInPlayback, Outcome::Decodes}};
INSTANTIATE_TEST_SUITE_P(Grid, SigrokDecoderCaptures, ::testing::ValuesIn(GRID), CaseName());

// The time halfway between two of a run's commands (version, play, start, stop, record, start,
// stop, play, start, stop).
uint64_t betweenCommands(const DeviceLog& log, size_t a, size_t b) {
  return (log.commands().at(a).timeNs + log.commands().at(b).timeNs) / 2;
}

template <typename T>
std::vector<T> joinedLists(std::vector<T> first, const std::vector<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Two captures joined end to end: the first stopped inside the clip's playback, the second a
// whole run. The first one's run is said to be left open at the seam, and what follows is the
// second device's own log.
TEST_F(SigrokDecoder, ASeamSaysTheRunLeftOpen) {
  HostTiming timing(HostTiming::Model::DosPc, VirtualBus::ISA_ACCESS_TIME_NS, 21);
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS, 0, &timing);
  const uint64_t cut = betweenCommands(*logged, 2, 3);
  const Transactions first = deviceLog(*device, *logged, cut);
  const std::vector<uint8_t> firstPlayed = logged->samplesPlayed();
  const Vcd stopped = Vcd::read(readWholeFile(vcdPath)).until(cut);
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const Transactions second = deviceLog(*device, *logged);
  const std::string path = dir + "/joined.vcd";
  std::ofstream(path) << stopped.then(Vcd::read(readWholeFile(vcdPath))).text();
  const Decoded decoded = decode(path, 125, "transactions:samples:warnings:runs");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const Transactions found = transactionsOf(decoded.annotations);
  EXPECT_EQ(found.commands, joinedLists(first.commands, second.commands));
  EXPECT_EQ(found.fmWrites, joinedLists(first.fmWrites, second.fmWrites));
  ASSERT_GE(found.samplesSent.size(), second.samplesSent.size());
  const size_t before = found.samplesSent.size() - second.samplesSent.size();
  EXPECT_TRUE(
      isPrefix(std::vector<uint8_t>(found.samplesSent.begin(), found.samplesSent.begin() + before),
               firstPlayed));
  EXPECT_GT(before, 0u);
  EXPECT_TRUE(std::equal(second.samplesSent.begin(), second.samplesSent.end(),
                         found.samplesSent.begin() + before));
  ASSERT_EQ(found.warnings.size(), 1u);
  EXPECT_EQ(found.warnings[0].rfind(
                "A reset inside a playback run (" + std::to_string(before) + " bytes in ", 0),
            0u)
      << found.warnings[0];
  EXPECT_NE(found.warnings[0].find("a seam between two captures"), std::string::npos);
  EXPECT_EQ(textsAfter(decoded, "Runs", "Playback run open at a reset: ").size(), 1u);
}

// Ringing that starts inside the clip: what was decoded before it stands, the refusal says
// "Nothing more is decoded" (not "Nothing is decoded") and the run it stopped in is said open.
TEST_F(SigrokDecoder, ARefusalInsideARunSaysTheRunLeftOpen) {
  HostTiming timing(HostTiming::Model::DosPc, VirtualBus::ISA_ACCESS_TIME_NS, 22);
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS, 0, &timing);
  Vcd vcd = Vcd::read(readWholeFile(vcdPath));
  ASSERT_GT(vcd.addBouncing(400, 600, 22, betweenCommands(*logged, 2, 3)), 100);
  const std::string path = dir + "/ringing.vcd";
  std::ofstream(path) << vcd.text();
  const Decoded decoded = decode(path, 40, "transactions:samples:warnings:runs");
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const Transactions found = transactionsOf(decoded.annotations);
  const Transactions log = deviceLog(*device, *logged);
  EXPECT_TRUE(isPrefix(found.commands, log.commands));
  EXPECT_EQ(found.commands.size(), 3u);  // version, play, start
  EXPECT_TRUE(isPrefix(found.fmWrites, log.fmWrites));
  EXPECT_TRUE(isPrefix(found.samplesSent, log.samplesSent));
  ASSERT_EQ(found.warnings.size(), 1u);
  const std::string& refusal = found.warnings[0];
  EXPECT_EQ(refusal.rfind("Edges ring past the glitch floor", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("Nothing more is decoded"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("; the playback run (" + std::to_string(found.samplesSent.size()) +
                         " bytes in "),
            std::string::npos)
      << refusal;
  EXPECT_EQ(textsAfter(decoded, "Runs", "Playback run open where decoding stopped: ").size(), 1u);
}

// A capture with its header and no samples: libsigrokdecode never starts the decoding, and the
// decoder says so in one line at the end.
TEST_F(SigrokDecoder, AnEmptyCaptureIsSaidToBeEmpty) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::string whole = readWholeFile(vcdPath);
  const std::string path = dir + "/empty.vcd";
  std::ofstream(path) << whole.substr(0, whole.find("$enddefinitions $end") + 21);
  const Decoded decoded = decode(path, ISA_SAMPLE_NS, "transactions:warnings");
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.errors,
            "quavex: the capture holds no samples (a header alone): nothing decoded\n");
  EXPECT_TRUE(decoded.annotations.empty());
}

// Every host at every rate, whole runs with and without glitches, beyond the grid's cases: at 8
// MHz and up each decodes; below 6.67 MHz a one-sample glitch cannot be told from an access, so
// one with glitches is refused before anything is shown; the rest of the slow rates either
// decode or are refused, as the host's accesses fall.
std::vector<CaptureCase> everyHostAtEveryRate() {
  const std::pair<HT, const char*> hosts[] = {{HT::Exact, "Exact"},
                                              {HT::DosPc, "DosPc"},
                                              {HT::LinuxPpdev, "Ppdev"},
                                              {HT::FastCard, "FastCard"},
                                              {HT::SlowPc, "SlowPc"}};
  const std::pair<uint32_t, const char*> rates[] = {
      {1000, "1MHz"}, {500, "2MHz"}, {250, "4MHz"}, {125, "8MHz"}, {40, "25MHz"}};
  const std::pair<Glitches, const char*> glitchKinds[] = {
      {Glitches::None, ""}, {Glitches::Pulses, "Pulses"}, {Glitches::Ringing, "Ringing"}};
  static std::list<std::string> names;  // the cases' names live as long as the cases
  std::vector<CaptureCase> cases;
  uint64_t seed = 100;
  for (const auto& [host, hostName] : hosts)
    for (const auto& [nsPerSample, rateName] : rates)
      for (const auto& [glitches, glitchName] : glitchKinds) {
        ++seed;
        const bool inGrid =
            std::any_of(GRID.begin(), GRID.end(),
                        [&, host = host, ns = nsPerSample, kind = glitches](const CaptureCase& c) {
                          return c.model == host && c.nsPerSample == ns && c.glitches == kind &&
                                 c.cut == Cut::Whole;
                        });
        if (inGrid) continue;
        Outcome outcome = Outcome::Either;
        if (nsPerSample <= 125)
          outcome = Outcome::Decodes;
        else if (glitches != Glitches::None)
          outcome = Outcome::TooSlowFirst;
        names.push_back(std::string(glitchName) + hostName + rateName);
        cases.push_back(
            {names.back().c_str(), host, seed, nsPerSample, glitches, Cut::Whole, outcome});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, SigrokDecoderCaptures, ::testing::ValuesIn(everyHostAtEveryRate()),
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
  const Decoded decoded = decode(vcdPath, ISA_SAMPLE_NS, "transactions:samples:warnings",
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
  const Decoded decoded =
      decode(vcdPath, ISA_SAMPLE_NS, "transactions:samples:warnings", mapping(wiring));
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
                      // The reset's answer reads 3Ch and 69h.
                      MisMappedCase{"PaperoutAndAck", {{14, 15}}, false, "register"},
                      MisMappedCase{"SelectAndPaperout", {{13, 14}}, false, "register"},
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
    const Decoded decoded =
        decode(startPath, ISA_SAMPLE_NS, "transactions:samples:warnings", mapping(wiring));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_TRUE(saysMisMapped(decoded)) << mapping(wiring);
    EXPECT_EQ(claims(decoded), 0u) << mapping(wiring);
  }
}

// A capture without one status line, decoded by position: the lines after it land one channel
// early, and the decoder's last channel reads no line of the port (sigrok-cli 0.7.2 fills it
// all the same). Caught before any claim.
TEST_F(SigrokDecoder, AMissingStatusLineMappedByPositionIsCaught) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::string whole = readWholeFile(vcdPath);
  const std::string start = whole.substr(0, whole.size() / 20);
  for (int missing = 12; missing < CHANNELS; ++missing) {
    SCOPED_TRACE(dumpChannel(missing));
    const char id = static_cast<char>('!' + missing);
    std::istringstream lines(start);
    std::ostringstream without;
    std::string line;
    while (std::getline(lines, line)) {
      if (line == std::string("0") + id || line == std::string("1") + id ||
          line.find(std::string(" ") + id + " " + dumpChannel(missing) + " $end") !=
              std::string::npos)
        continue;
      without << line << '\n';
    }
    const std::string path = dir + "/without.vcd";
    std::ofstream(path) << without.str();
    const Decoded decoded = decode(path, ISA_SAMPLE_NS);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_TRUE(saysMisMapped(decoded));
    EXPECT_EQ(claims(decoded), 0u);
  }
}

struct LeftOutCase {
  const char* name;
  std::vector<int> missing;  // dump channels not in the capture
  bool pinLevels;            // the capture shows the connector's levels (BUSY inverted)
};

class SigrokDecoderLinesLeftOut : public SigrokDecoder,
                                  public ::testing::WithParamInterface<LeftOutCase> {};

// A capture without some status lines, mapped by name: those lines are unknown, never a level.
// What they alone would show is not claimed (a strobe while busy, a wait on a busy device, the
// bits they carry of each byte read back), the rest is the device's own log, and one note at the
// start says which lines are missing and what cannot be told.
TEST_P(SigrokDecoderLinesLeftOut, AreUnknownNeverALevel) {
  const LeftOutCase& c = GetParam();
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  std::string capture = vcdPath;
  if (c.pinLevels) {
    Vcd vcd = Vcd::read(readWholeFile(vcdPath));
    vcd.toPinLevels();
    capture = dir + "/pins.vcd";
    std::ofstream(capture) << vcd.text();
  }
  std::vector<int> wiring = straightWiring();
  uint8_t known = 0xF8;  // status bits 7 to 3
  std::string names;
  for (int channel : c.missing) {
    wiring[channel] = -1;
    known &= static_cast<uint8_t>(~(1 << (channel - 12 + 3)));
    names += (names.empty() ? "" : ", ") + dumpChannel(channel);
  }
  const size_t lastComma = names.rfind(", ");
  if (lastComma != std::string::npos) names.replace(lastComma, 2, " and ");
  const uint8_t byteKnown = static_cast<uint8_t>((known >> 4) * 0x11);
  const std::string options = mapping(wiring) + (c.pinLevels ? ":levels=pins" : "");
  const Decoded decoded = decode(capture, ISA_SAMPLE_NS, "transactions:samples:warnings", options);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_FALSE(saysMisMapped(decoded));
  const Transactions found = transactionsOf(decoded.annotations);
  const Transactions log = deviceLog(*device, *logged);
  EXPECT_EQ(found.commands, log.commands);
  EXPECT_EQ(found.fmWrites, log.fmWrites);
  EXPECT_EQ(found.blocksSent, log.blocksSent);
  EXPECT_EQ(found.samplesSent, log.samplesSent);
  EXPECT_EQ(found.blocksRead, log.blocksRead);
  // One note, first, and no breach: the device counted none.
  ASSERT_EQ(found.warnings.size(), 1u) << found.warnings.back();
  EXPECT_EQ(found.warnings[0].rfind("Without " + names + " (not in the capture)", 0), 0u)
      << found.warnings[0];
  EXPECT_NE(found.warnings[0].find("The rest is decoded"), std::string::npos);
  // What was read back, with the bits that are known.
  std::vector<std::string> read;
  for (uint8_t sample : log.samplesRead) read.push_back(shownByte(sample, byteKnown));
  EXPECT_EQ(textsAfter(decoded, "Sample bytes", "Read "), read);
  EXPECT_EQ(textsAfter(decoded, "Transactions", "Reply byte "),
            (std::vector<std::string>{shownByte(0x01, byteKnown), shownByte(0x10, byteKnown)}));
  const std::vector<std::string> resets = textsAfter(decoded, "Transactions", "Reset: ");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0], byteKnown == 0
                           ? "answered (its value is on lines not in the capture)"
                           : "answer " + shownByte(0x5A, byteKnown) + ", the identification");
  // Without BUSY no quiet stretch is claimed to be a pause: it may be a wait on the device.
  if (!(known & 0x80)) {
    EXPECT_EQ(textsAfter(decoded, "Transactions", "Pause").size(), 0u);
  }
  // No byte made up for the recording's binary output.
  const ChildRun recorded = sigrok(capture, ISA_SAMPLE_NS, {"-B", "quavex=recorded"}, options);
  EXPECT_EQ(recorded.output.size(), byteKnown == 0xFF ? log.samplesRead.size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ByName, SigrokDecoderLinesLeftOut,
    ::testing::Values(LeftOutCase{"Error", {12}, false}, LeftOutCase{"Select", {13}, false},
                      LeftOutCase{"Paperout", {14}, false}, LeftOutCase{"Ack", {15}, false},
                      LeftOutCase{"Busy", {16}, false}, LeftOutCase{"BusyAtPinLevels", {16}, true},
                      LeftOutCase{"AckAndBusyAtPinLevels", {15, 16}, true},
                      // The 12 lines of data and control alone.
                      LeftOutCase{"AllStatusLines", {12, 13, 14, 15, 16}, false},
                      LeftOutCase{"AllStatusLinesAtPinLevels", {12, 13, 14, 15, 16}, true}),
    CaseName());

// A capture with fewer channels than the decoder's, mapped by position (sigrok-cli's default):
// the decoder's last channels read no line of the port. Refused before any claim, with the cause
// named: too few channels for a mapping by position.
TEST_F(SigrokDecoder, TooFewChannelsByPositionAreNamedSo) {
  runToVcd(QuavexSettings{}, VirtualBus::ISA_ACCESS_TIME_NS);
  const std::string whole = readWholeFile(vcdPath);
  for (int first : {16, 12}) {  // without BUSY; without the five status lines
    SCOPED_TRACE(first);
    std::istringstream lines(whole.substr(0, whole.size() / 20));
    std::ostringstream without;
    std::string line;
    while (std::getline(lines, line)) {
      bool drop = false;
      for (int channel = first; channel < CHANNELS; ++channel) {
        const char id = static_cast<char>('!' + channel);
        drop = drop || line == std::string("0") + id || line == std::string("1") + id ||
               line.find(std::string(" ") + id + " " + dumpChannel(channel) + " $end") !=
                   std::string::npos;
      }
      if (!drop) without << line << '\n';
    }
    const std::string path = dir + "/fewer.vcd";
    std::ofstream(path) << without.str();
    const Decoded decoded = decode(path, ISA_SAMPLE_NS);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
    EXPECT_TRUE(saysMisMapped(decoded));
    EXPECT_EQ(claims(decoded), 0u);
    const Transactions found = transactionsOf(decoded.annotations);
    ASSERT_EQ(found.warnings.size(), 1u);
    EXPECT_NE(found.warnings[0].find("fewer channels than the decoder's 17, mapped by position"),
              std::string::npos)
        << found.warnings[0];
  }
}

}  // namespace
