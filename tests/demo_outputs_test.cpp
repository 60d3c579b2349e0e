// SPDX-License-Identifier: GPL-2.0-or-later
// What quavex-demo writes of a run (--trace, --vcd, --report), through the real libieee1284 on
// the stand-in for the kernel's parallel ports: the trace is the accesses the kernel served and
// the one quavex-sim writes of the same run; the dump decodes with the project's sigrok decoder
// into the run's transactions; the report says where the program gave up on a device that
// stopped answering; and an output that cannot be written fails as quavex-sim's do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_standin.h"
#include "tests/support/test_console.h"

namespace {

using ::operator<<;  // table cases print as their names

// What the kernel's port driver writes on each claim shows in a trace as a write of 0Ch to the
// control register (INIT and SELECTIN, the only connector lines of 0Ch and 1Ch): for each port
// of a QUAVEX_KERNEL_PORTS listing, "out 37A 0C". The program never writes 0Ch there, which is
// no line state of the device.
std::vector<std::string> claimWrites(const std::string& kernelPorts) {
  std::vector<std::string> writes;
  std::istringstream entries(kernelPorts);
  for (std::string entry; std::getline(entries, entry, ',');) {
    const size_t colon = entry.find(':');
    char text[32];
    snprintf(text, sizeof text, "out %03lX 0C",
             std::stoul(entry.substr(colon + 1), nullptr, 16) + 2);
    writes.push_back(text);
  }
  return writes;
}

// A trace as runs of one access, runs of the same access joined: "out 37A 05" and its count.
// The accesses `skipped` are left out.
std::vector<std::pair<std::string, unsigned long long>> runsOf(
    const std::string& trace, const std::vector<std::string>& skipped = {}) {
  std::vector<std::pair<std::string, unsigned long long>> runs;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t star = line.find(" *");
    const std::string access = line.substr(0, star);
    const unsigned long long count =
        star == std::string::npos ? 1 : std::stoull(line.substr(star + 2));
    if (std::find(skipped.begin(), skipped.end(), access) != skipped.end()) continue;
    if (!runs.empty() && runs.back().first == access) {
      runs.back().second += count;
    } else {
      runs.emplace_back(access, count);
    }
  }
  return runs;
}

unsigned long long accessesIn(const std::string& trace,
                              const std::vector<std::string>& skipped = {}) {
  unsigned long long count = 0;
  for (const auto& run : runsOf(trace, skipped)) count += run.second;
  return count;
}

size_t linesIn(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// A number, a string or null of the report, by its key (each key is used once).
std::string field(const std::string& json, const std::string& key) {
  const std::regex pattern("\"" + key + "\": (\"([^\"]*)\"|[0-9.]+|null|true|false)");
  std::smatch match;
  if (!std::regex_search(json, match, pattern)) return "(no " + key + ")";
  return match[2].matched ? match[2].str() : match[1].str();
}

class DemoOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quavex-demo-outputs-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { system(("rm -rf " + dir).c_str()); }

  // The stand-in's settings for a run: the kernel's ports, the device (if any) and more.
  std::vector<std::string> kernel(const std::string& ports, const std::string& deviceAt,
                                  const std::vector<std::string>& more = {}) const {
    return standInEnvironment(ports, deviceAt, dir + "/kernel", more);
  }
  ChildRun demo(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return runChild(QUAVEX_DEMO_PATH, args, environment);
  }
  // What the stand-in says it served: each of its report's lines of a kind.
  std::vector<std::string> kernelSaid(const std::string& kind) const {
    std::vector<std::string> report;
    std::istringstream lines(readWholeFile(dir + "/kernel.report"));
    for (std::string line; std::getline(lines, line);) report.push_back(line);
    return standInReportLines(report, kind);
  }
  std::string file(const std::string& name) const { return readWholeFile(dir + "/" + name); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The arguments with "DIR" at the start of one standing for the test's directory.
  std::vector<std::string> withDirectory(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (std::string arg : args) {
      if (arg.compare(0, 3, "DIR") == 0) arg = dir + arg.substr(3);
      out.push_back(arg);
    }
    return out;
  }

  std::string dir;
};

struct PortCase {
  const char* name;
  const char* kernelPorts;
  const char* deviceAt;
  std::vector<std::string> demoOptions;
  std::vector<std::string> simOptions;
  const char* portName;  // the port the report names
  const char* portAddress;
};

class DemoTraceOnKernelPorts : public DemoOutputs,
                               public ::testing::WithParamInterface<PortCase> {};

// The trace is every access the program made, in order, with the value each read gave: the
// accesses the kernel served apart from its own writes on claim, and, where the stand-in's
// device answers as quavex-sim's does, quavex-sim's trace of the same run, byte for byte.
TEST_P(DemoTraceOnKernelPorts, IsTheAccessesTheKernelServedAndQuavexSimsTrace) {
  const PortCase& c = GetParam();
  std::vector<std::string> args = c.demoOptions;
  args.insert(args.end(), {"--trace", path("demo.trace"), "--report", path("demo.json")});
  const ChildRun run = demo(args, kernel(c.kernelPorts, c.deviceAt));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  std::vector<std::string> simArgs = c.simOptions;
  simArgs.insert(simArgs.end(), {"--trace", path("sim.trace"), "--report", path("sim.json")});
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, simArgs);
  ASSERT_EQ(sim.exitCode, 0) << sim.errors;
  EXPECT_EQ(run.output, sim.output);

  const std::string traced = file("demo.trace");
  const std::string served = file("kernel.trace");
  ASSERT_GT(accessesIn(traced), 7000000u);
  const std::vector<std::string> claims = claimWrites(c.kernelPorts);
  EXPECT_EQ(runsOf(traced), runsOf(served, claims));
  EXPECT_EQ(accessesIn(served) - accessesIn(served, claims), kernelSaid("claim-write").size())
      << "only the kernel's claim writes are left out";
  EXPECT_TRUE(traced == file("sim.trace")) << "not quavex-sim's trace of the same run";

  const std::string report = file("demo.json");
  EXPECT_EQ(field(report, "program"), "quavex-demo");
  EXPECT_EQ(field(report, "exit_code"), "0");
  EXPECT_EQ(field(report, "exit_reason"), "the program ended well");
  EXPECT_EQ(field(report, "port_accesses"), std::to_string(accessesIn(traced)));
  EXPECT_EQ(field(report, "port_accesses"), field(file("sim.json"), "port_accesses"));
  EXPECT_EQ(field(report, "base_address"), c.portAddress);
  EXPECT_EQ(field(report, "name"), c.portName);
  EXPECT_EQ(field(report, "node"), std::string("/dev/") + c.portName);
  EXPECT_EQ(field(report, "opened"), "true");
  EXPECT_EQ(field(report, "gave_up"), "null");
  EXPECT_EQ(field(report, "trace"), path("demo.trace"));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, DemoTraceOnKernelPorts,
    ::testing::Values(PortCase{"At378h", "parport0:378", "378", {}, {}, "parport0", "378h"},
                      // The handshake at 378h, with no device there, is in the trace too.
                      PortCase{"At278hAfter378h",
                               "parport0:378,parport1:278",
                               "278",
                               {},
                               {"--port", "278"},
                               "parport1",
                               "278h"},
                      PortCase{"CardByName",
                               "parport0:D010",
                               "D010",
                               {"--port", "parport0"},
                               {"--port", "D010"},
                               "parport0",
                               "D010h"}),
    CaseName());

// Numbered, each line starts with the number of its first access, counted from the program's
// first: the kernel's own writes are none of them.
TEST_F(DemoOutputs, NumberedTraceCountsTheProgramsAccesses) {
  const ChildRun run = demo({"--trace", path("numbered.trace"), "--trace-numbers"},
                            kernel("parport0:378", "378", {"QUAVEX_UNPLUG_AFTER=400006"}));
  ASSERT_EQ(run.exitCode, 1) << run.errors;
  std::istringstream lines(file("numbered.trace"));
  unsigned long long next = 1;
  std::string plain;
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    ASSERT_EQ(line.substr(0, space), std::to_string(next)) << line;
    plain += line.substr(space + 1) + "\n";
    const size_t star = line.find(" *");
    next += star == std::string::npos ? 1 : std::stoull(line.substr(star + 2));
  }
  EXPECT_EQ(runsOf(plain), runsOf(file("kernel.trace"), claimWrites("parport0:378")));
}

// With a trace on standard output, the program's own messages go to standard error.
TEST_F(DemoOutputs, TraceOnStandardOutputMovesTheMessagesToStandardError) {
  const ChildRun run = demo({"--trace", "-"}, kernel("parport0:378", "378"));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(runsOf(run.output), runsOf(file("kernel.trace"), claimWrites("parport0:378")));
  EXPECT_NE(run.errors.find("\r\nAll done\r\n"), std::string::npos) << run.errors;
}

std::string findOnPath(const char* program) {
  const char* pathList = getenv("PATH");
  std::istringstream directories(pathList != nullptr ? pathList : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The transactions the decoder finds in a dump, as sigrok-cli prints them.
struct Decoded {
  std::vector<std::string> commands, fmWrites, warnings;
  std::vector<int> blocksSent, blocksRead;
  std::string errors;
};

Decoded decode(const std::string& sigrokCli, const std::string& vcd, unsigned nsPerSample) {
  const ChildRun child = runChild(sigrokCli,
                                  {"-I", "vcd:downsample=" + std::to_string(nsPerSample), "-i", vcd,
                                   "-P", "quavex", "-A", "quavex=transactions:warnings"},
                                  {"SIGROKDECODE_DIR=" QUAVEX_DECODERS_DIR});
  Decoded decoded;
  decoded.errors = child.errors;
  if (child.exitCode != 0) decoded.errors += "\nexit code " + std::to_string(child.exitCode);
  static const std::regex command(R"(quavex-1: Command ([0-9A-F]{2})h .*)");
  static const std::regex fmWrite(R"(quavex-1: FM write ([0-9A-F]{2}h = [0-9A-F]{2}h) .*)");
  static const std::regex block(R"(quavex-1: Block (sent|read): (\d+) bytes.*)");
  static const std::regex other(R"(quavex-1: (Reset|Reply|FM status|Pause|Wait).*)");
  std::istringstream lines(child.output);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, command)) {
      decoded.commands.push_back(match[1]);
    } else if (std::regex_match(line, match, fmWrite)) {
      decoded.fmWrites.push_back(match[1]);
    } else if (std::regex_match(line, match, block)) {
      (match[1] == "sent" ? decoded.blocksSent : decoded.blocksRead).push_back(std::stoi(match[2]));
    } else if (!std::regex_match(line, other)) {
      decoded.warnings.push_back(line);
    }
  }
  return decoded;
}

std::vector<int> blocksOf(int bytes) {
  std::vector<int> blocks(static_cast<size_t>(bytes / 256), 256);
  blocks.push_back(bytes % 256);
  return blocks;
}

// The dump of a whole run on a port whose accesses take a real port's microsecond decodes, on
// this PC's clock, into the run's ten commands, its 108 FM register writes, and its three runs of
// blocks (the clip, the recording and its playback), as quavex-sim's dump of the same run does,
// and with no warning.
TEST_F(DemoOutputs, DumpDecodesIntoTheRunsTransactions) {
  const std::string sigrokCli = findOnPath("sigrok-cli");
  if (sigrokCli.empty()) GTEST_SKIP() << "sigrok-cli is not installed: the dump is not decoded";
  const ChildRun run =
      demo({"--vcd", path("demo.vcd")}, kernel("parport0:378", "378", {"QUAVEX_ACCESS_NS=1000"}));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  ASSERT_EQ(runChild(QUAVEX_SIM_PATH, {"--vcd", path("sim.vcd")}).exitCode, 0);
  EXPECT_EQ(file("demo.vcd").compare(0, 27, "$version quavex-demo $end\n$"), 0);

  // Samples of 100 ns: far shorter than an access.
  const Decoded decoded = decode(sigrokCli, path("demo.vcd"), 100);
  ASSERT_EQ(decoded.errors, "");
  // Four samples to each of quavex-sim's 1 us accesses: at one the decoder says the rate is too
  // low.
  const Decoded simulated = decode(sigrokCli, path("sim.vcd"), 250);
  EXPECT_EQ(decoded.commands,
            (std::vector<std::string>{"11", "42", "5A", "10", "52", "5A", "10", "42", "5A", "10"}));
  EXPECT_EQ(decoded.fmWrites.size(), 108u);
  EXPECT_EQ(decoded.fmWrites, simulated.fmWrites);
  std::vector<int> sent = blocksOf(7465);
  const std::vector<int> recorded = blocksOf(18729);
  sent.insert(sent.end(), recorded.begin(), recorded.end());
  EXPECT_EQ(decoded.blocksSent, sent);
  EXPECT_EQ(decoded.blocksRead, recorded);
  EXPECT_EQ(decoded.warnings, std::vector<std::string>{});
}

// Which port's lines the dump shows: the one the device answered at, even after another that
// the program tried first; with no answer anywhere, the first probed port the kernel lists.
struct ShownPortCase {
  const char* name;
  const char* kernelPorts;
  const char* deviceAt;
  const char* shown;       // the report's port
  bool deviceLinesInDump;  // the dump shows the device answering
};

class DumpedPort : public DemoOutputs, public ::testing::WithParamInterface<ShownPortCase> {};

TEST_P(DumpedPort, IsTheOneTheRunUsed) {
  const ShownPortCase& c = GetParam();
  const ChildRun run = demo({"--vcd", path("demo.vcd"), "--report", path("demo.json")},
                            kernel(c.kernelPorts, c.deviceAt));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(field(file("demo.json"), "base_address"), c.shown);
  // The device's answer to the reset, 5Ah, shows as BUSY low (status bit 7 reads 0) in its
  // first read; where nothing answers, every status line stays high.
  const std::string whole = file("demo.vcd");
  const std::string dumped = whole.substr(whole.find("$end\n", whole.find("$dumpvars")));
  EXPECT_EQ(dumped.find("\n01\n") != std::string::npos, c.deviceLinesInDump)
      << "BUSY read 0 in the dump";
  EXPECT_NE(dumped.find("\n11\n"), std::string::npos) << "BUSY never read 1";
}

// With no port at all (the kernel lists none, and none can be opened), the report says none
// was found, not a port the library only names, and the other outputs are as with one.
TEST_F(DemoOutputs, WithNoPortTheReportSaysNoneWasFound) {
  const ChildRun run = demo({"--trace", path("t"), "--report", path("r.json")}, kernel("", ""));
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::string report = file("r.json");
  EXPECT_NE(report.find("\"port\": null,"), std::string::npos) << report;
  EXPECT_EQ(field(report, "exit_reason"),
            "the device was not found: this PC showed no parallel port");
  EXPECT_EQ(field(report, "trace"), path("t"));
}

INSTANTIATE_TEST_SUITE_P(
    Probes, DumpedPort,
    ::testing::Values(ShownPortCase{"FoundFirst", "parport0:378,parport1:278", "378", "378h", true},
                      ShownPortCase{"FoundAfterAnother", "parport0:378,parport1:278", "278", "278h",
                                    true},
                      ShownPortCase{"NoneAnswers", "parport0:278", "", "278h", false}),
    CaseName());

// A device that stops answering: the program gives it up, and the report says where (the
// access, its time and its line in the trace), when the device stopped in detection (not
// found), in the FM demo, in the playback and in the recording. The stand-in counts the
// kernel's six claim writes among the accesses after which it unplugs the device.
struct LostCase {
  const char* name;
  unsigned long long unplugAfter;  // the program's accesses
  int exitCode;
  const char* reason;
};

class DeviceStopsAnswering : public DemoOutputs, public ::testing::WithParamInterface<LostCase> {};

TEST_P(DeviceStopsAnswering, ReportNamesWhereTheProgramGaveUp) {
  const LostCase& c = GetParam();
  const ChildRun run = demo(
      {"--trace", path("demo.trace"), "--report", path("demo.json")},
      kernel("parport0:378", "378", {"QUAVEX_UNPLUG_AFTER=" + std::to_string(c.unplugAfter + 6)}));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, {"--unplug-after", std::to_string(c.unplugAfter),
                                                  "--report", path("sim.json")});
  EXPECT_EQ(run.output, sim.output);

  const std::string report = file("demo.json");
  const std::string traced = file("demo.trace");
  EXPECT_EQ(field(report, "exit_code"), std::to_string(c.exitCode));
  EXPECT_EQ(field(report, "exit_reason"), c.reason);
  const std::string accesses = std::to_string(accessesIn(traced));
  EXPECT_EQ(field(report, "port_accesses"), accesses);
  EXPECT_EQ(field(report, "port_accesses"), field(file("sim.json"), "port_accesses"));
  EXPECT_GT(accessesIn(traced), c.unplugAfter) << "given up before the device stopped";
  // Where: the last access, its line and its time.
  EXPECT_EQ(field(report, "access"), accesses);
  EXPECT_EQ(field(report, "trace_line"), std::to_string(linesIn(traced)));
  EXPECT_EQ(field(report, "port_access"), runsOf(traced).back().first);
  const double gaveUpS = std::stod(field(report, "time_ns")) / 1e9;
  EXPECT_GT(gaveUpS, 0);
  EXPECT_LE(gaveUpS, std::stod(field(report, "run_time_s")));
}

INSTANTIATE_TEST_SUITE_P(
    Places, DeviceStopsAnswering,
    ::testing::Values(
        LostCase{"InDetection", 40, 0, "the device was not found"},
        LostCase{"InTheFmDemo", 300000, 1, "the device was found and then stopped answering"},
        LostCase{"InThePlayback", 2300000, 1, "the device was found and then stopped answering"},
        LostCase{"InTheRecording", 4000000, 1, "the device was found and then stopped answering"}),
    CaseName());

// An output that cannot be written fails as quavex-sim's do: the same line, with the program's
// name, and exit code 2. Refused before the run, it leaves the ports untouched (the library is
// not even started) and the other outputs as they were.
struct FailingOutputCase {
  const char* name;
  std::vector<std::string> args;  // "DIR" stands for the test's directory
  bool beforeTheRun;
};

class FailingOutput : public DemoOutputs,
                      public ::testing::WithParamInterface<FailingOutputCase> {};

TEST_P(FailingOutput, FailsAsQuavexSimsDo) {
  const FailingOutputCase& c = GetParam();
  std::ofstream(path("kept")) << "kept";
  const std::vector<std::string> args = withDirectory(c.args);
  const ChildRun run = demo(args, kernel("parport0:378", "378"));
  const std::string report = file("r.json");
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, args);
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  EXPECT_EQ(sim.exitCode, 2) << sim.errors;
  // quavex-sim's line for it, its last but for its summary of the run.
  std::istringstream simLines(sim.errors);
  std::string simLine;
  for (std::string line; std::getline(simLines, line);)
    if (line.compare(0, 12, "quavex-sim: ") == 0 &&
        line.find(" port accesses, ") == std::string::npos)
      simLine = line;
  ASSERT_EQ(simLine.compare(0, 11, "quavex-sim:"), 0) << sim.errors;
  const std::string line = "quavex-demo:" + simLine.substr(11) + "\n";
  EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
  EXPECT_EQ(file("kept"), "kept");
  for (const std::string& name : filesIn(dir))
    EXPECT_NE(name[0], '.') << "a piece of an output was left: " << name;
  // Asked for, the report gives the line as its reason and lists no output, none written.
  if (!c.beforeTheRun && std::find(args.begin(), args.end(), "--report") != args.end()) {
    EXPECT_EQ(field(report, "exit_code"), "2");
    EXPECT_EQ(field(report, "exit_reason"), line.substr(13, line.size() - 14));
    EXPECT_NE(report.find("\"outputs\": {}"), std::string::npos) << report;
  }
  if (c.beforeTheRun) {
    EXPECT_EQ(run.errors, line);
    EXPECT_EQ(run.output, "") << "the program ran";
    EXPECT_EQ(kernelSaid("call"), std::vector<std::string>{}) << "the library was started";
  } else {
    EXPECT_NE(run.output.find("\r\nAll done\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailingOutput,
    ::testing::Values(
        FailingOutputCase{"ADirectory", {"--trace", "DIR/kept", "--vcd", "DIR"}, true},
        FailingOutputCase{"NoSuchDirectory", {"--trace", "DIR/kept", "--report", "DIR/no/r"}, true},
        FailingOutputCase{"TwoForOneFile", {"--vcd", "DIR/kept", "--report", "DIR/./kept"}, true},
        FailingOutputCase{"TwoOnStandardOutput", {"--trace", "-", "--report", "-"}, true},
        FailingOutputCase{"NumbersWithoutATrace", {"--trace-numbers", "--vcd", "DIR/v"}, true},
        FailingOutputCase{"AFullDevice", {"--trace", "/dev/full"}, false},
        FailingOutputCase{"AFullDeviceForTheDump", {"--vcd", "/dev/full"}, false},
        FailingOutputCase{
            "AFullDeviceReported", {"--trace", "/dev/full", "--report", "DIR/r.json"}, false},
        FailingOutputCase{"AFullDeviceForTheDumpReported",
                          {"--vcd", "/dev/full", "--report", "DIR/r.json"},
                          false}),
    CaseName());

// The report's top-level fields by key, each value as written (an object's lines too).
std::map<std::string, std::string> topLevelFields(const std::string& json) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(json);
  std::string key;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find("\": ");
    if (line.compare(0, 3, "  \"") == 0 && colon != std::string::npos) {
      key = line.substr(3, colon - 3);
      fields[key] = line.substr(colon + 3);
    } else if (!key.empty() && line != "}") {
      fields[key] += "\n" + line;
    }
  }
  for (auto& entry : fields) {
    if (!entry.second.empty() && entry.second.back() == ',') entry.second.pop_back();
  }
  return fields;
}

// Both programs write the same JSON for the same fact, whatever the names: the same run's exit,
// its accesses, and the outputs under names that are not UTF-8, or hold control characters,
// quotes and backslashes; and the same line when one of them cannot be opened.
struct SameReportCase {
  const char* name;
  std::vector<std::string> args;  // "DIR" stands for the test's directory
  int exitCode;
};

class BothPrograms : public DemoOutputs, public ::testing::WithParamInterface<SameReportCase> {};

TEST_P(BothPrograms, WriteTheSameValuesForTheSameFacts) {
  const SameReportCase& c = GetParam();
  const std::vector<std::string> args = withDirectory(c.args);
  const ChildRun run = demo(args, kernel("parport0:378", "378"));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
  const std::string demoReport = file(c.args.back().substr(4));
  for (const std::string& name : filesIn(dir)) unlink(path(name).c_str());
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, args);
  EXPECT_EQ(sim.exitCode, c.exitCode) << sim.errors;
  const std::string simReport = file(c.args.back().substr(4));
  for (const std::string* report : {&demoReport, &simReport}) {
    std::ofstream(path("report.json")) << *report;
    EXPECT_EQ(runChild("/usr/bin/python3", {"-c", "import json, sys; json.load(open(sys.argv[1]))",
                                            path("report.json")})
                  .exitCode,
              0)
        << "not JSON: " << *report;
  }

  const std::map<std::string, std::string> demoFields = topLevelFields(demoReport);
  const std::map<std::string, std::string> simFields = topLevelFields(simReport);
  int common = 0;
  for (const auto& [key, value] : demoFields) {
    if (key == "program" || simFields.count(key) == 0) continue;
    ++common;
    EXPECT_EQ(value, simFields.at(key)) << key;
  }
  EXPECT_EQ(common, 6) << "version, exit_code, exit_reason, stopped_by, port_accesses, outputs:\n"
                       << demoReport << simReport;
  // The messages too, but for the program's name and quavex-sim's summary of the run.
  const auto messages = [](const std::string& errors, const std::string& program) {
    std::string said;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, program.size() + 2, program + ": ") == 0 &&
          line.find(" port accesses, ") == std::string::npos)
        said += line.substr(program.size()) + "\n";
    }
    return said;
  };
  EXPECT_EQ(messages(run.errors, "quavex-demo"), messages(sim.errors, "quavex-sim"));
  EXPECT_EQ(c.exitCode == 0, messages(sim.errors, "quavex-sim").empty()) << sim.errors;
}

INSTANTIATE_TEST_SUITE_P(
    OddNames, BothPrograms,
    ::testing::Values(SameReportCase{"Written",
                                     {"--trace", "DIR/t\xff\x01.trace", "--vcd",
                                      "DIR/v\x1b[2J\"\\\xc3\xa9.vcd", "--report", "DIR/r\tx.json"},
                                     0},
                      SameReportCase{"OneCannotBeOpened",
                                     {"--trace", "DIR/t\xff\x01.trace", "--vcd",
                                      "DIR/n\xfe\x1b/v.vcd", "--report", "DIR/r\tx.json"},
                                     2}),
    CaseName());

// A word of the command line or a name that holds control characters is shown escaped in every
// message of both programs (\033, \007), so that no message can drive the terminal.
class BothProgramsMessages : public DemoOutputs,
                             public ::testing::WithParamInterface<FailingOutputCase> {};

TEST_P(BothProgramsMessages, EscapeControlCharacters) {
  const std::vector<std::string> args = withDirectory(GetParam().args);
  for (const ChildRun& run :
       {demo(args, kernel("parport0:378", "378")), runChild(QUAVEX_SIM_PATH, args)}) {
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    EXPECT_NE(run.errors.find("\\033"), std::string::npos) << run.errors;
    for (char c : run.errors) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << run.errors;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, BothProgramsMessages,
    ::testing::Values(FailingOutputCase{"APort", {"--port", "\x1b[2J\a"}, true},
                      FailingOutputCase{"AnOption", {"--bogus\x1b[2J"}, true},
                      FailingOutputCase{"AnArgument", {"\x1b[2J"}, true},
                      FailingOutputCase{"AMissingFile", {"--trace", "--\x1b[2J"}, true},
                      FailingOutputCase{"AFileThatCannotBeOpened",
                                        {"--trace", "DIR/\x1b]0;x\a/t", "--report", "DIR/r"},
                                        true},
                      FailingOutputCase{"TwoNamesForOneFile",
                                        {"--trace", "DIR/\x1b\x7f", "--vcd", "DIR/./\x1b\x7f"},
                                        true}),
    CaseName());

// A file-size limit (ulimit -f) is an output's error, as a full disk is: its signal does not end
// the run; the line names the file, the report gives it as its reason, no piece is left.
TEST_F(DemoOutputs, AFileSizeLimitIsAnOutputErrorAsAFullDiskIs) {
  for (const char* option : {"--trace", "--vcd"}) {
    SCOPED_TRACE(option);
    system(("rm -rf " + dir + "/* " + dir + "/.[!.]*").c_str());
    const ChildRun run =
        runChild("/bin/bash",
                 {"-c", "ulimit -f 100; exec " QUAVEX_DEMO_PATH " " + std::string(option) + " " +
                            path("out") + " --report " + path("r.json")},
                 kernel("parport0:378", "378"));
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    const std::string line = "cannot write " + path("out") + ": File too large";
    EXPECT_NE(run.errors.find("quavex-demo: " + line + "\n"), std::string::npos) << run.errors;
    EXPECT_EQ(field(file("r.json"), "exit_reason"), line);
    EXPECT_NE(file("r.json").find("\"outputs\": {}"), std::string::npos) << file("r.json");
    for (const std::string& name : filesIn(dir))
      EXPECT_NE(name[0], '.') << "a piece of an output was left: " << name;
  }
}

// Under a memory limit (ulimit -v), at each of a spread of values from one too small for the
// program's threads up to one it runs in: the run ends well, or with exit code 2 and one line
// of its own that the report gives as its reason, and no piece of an output is left; with no
// output asked for, the line and the code alike. Never a signal or an uncaught exception.
TEST_F(DemoOutputs, UnderAMemoryLimitEachEndIsALineAndTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory takes more than any such limit";
#endif
  for (const bool withOutputs : {true, false}) {
    bool failedOnce = false;
    for (int mib = 4; mib <= 32; mib += 2) {
      SCOPED_TRACE(std::to_string(mib) + " MiB" + (withOutputs ? ", with outputs" : ""));
      system(("rm -rf " + dir + "/* " + dir + "/.[!.]*").c_str());
      const std::string outputs =
          withOutputs ? " --trace " + path("t") + " --report " + path("r.json") : "";
      const ChildRun run = runChild(
          "/bin/bash",
          {"-c", "ulimit -v " + std::to_string(mib * 1024) + "; exec " QUAVEX_DEMO_PATH + outputs},
          kernel("parport0:378", "378"));
      // Too small for the loader to map the libraries: the program never ran.
      const bool neverStarted =
          run.exitCode == 127 &&
          run.errors.find("error while loading shared libraries") != std::string::npos;
      if (run.exitCode == 0 || neverStarted) continue;
      failedOnce = true;
      ASSERT_EQ(run.exitCode, 2) << run.errors;
      const std::string last = run.errors.substr(run.errors.rfind('\n', run.errors.size() - 2) + 1);
      EXPECT_EQ(last.rfind("quavex-demo: out of ", 0), 0u) << run.errors;
      for (const std::string& name : filesIn(dir))
        EXPECT_NE(name[0], '.') << "a piece of an output was left: " << name;
      if (!withOutputs) continue;
      EXPECT_EQ(field(file("r.json"), "exit_code"), "2");
      EXPECT_EQ(field(file("r.json"), "exit_reason"), last.substr(13, last.size() - 14));
      EXPECT_NE(file("r.json").find("\"outputs\": {}"), std::string::npos) << file("r.json");
    }
    EXPECT_TRUE(failedOnce) << "no limit was too small";
  }
}

// A run stopped by a signal, wherever it lands: in a claim of a port another driver holds, in
// the middle of the run (or, on a fast machine, at the key prompt just after), at the key
// prompt. Exit code 128 + the signal, one line saying so, and every output finished up to there.
struct StopCase {
  const char* name;
  const char* kernelPorts;
  int signalNumber;
  const char* waitIn;   // the child's "out" or "err"
  const char* waitFor;  // the text there that says the place is reached
};

class DemoStopped : public DemoOutputs, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DemoStopped, FinishesEveryOutputUpToThere) {
  const StopCase& c = GetParam();
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  const std::vector<std::string> environment = kernel(c.kernelPorts, "378");
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(keys[0], STDIN_FILENO);
    close(keys[1]);
    dup2(open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    execl(QUAVEX_DEMO_PATH, "quavex-demo", "--trace", path("t").c_str(), "--vcd", path("v").c_str(),
          "--report", path("r").c_str(), nullptr);
    _exit(127);
  }
  close(keys[0]);
  // The key is never given: the program waits for it once it has asked.
  bool reached = false;
  for (int tries = 0; tries < 6000 && !reached; ++tries) {
    reached = file(c.waitIn).find(c.waitFor) != std::string::npos;
    if (!reached) usleep(10000);
  }
  EXPECT_TRUE(reached) << file("err");
  kill(child, c.signalNumber);
  // Not never: a stop that is not acted on would wait for the key, or the port, for ever.
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 120000 && !ended; ++waited) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) usleep(1000);
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(keys[1]);
  ASSERT_TRUE(ended) << "the stop was not acted on";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.signalNumber) << file("err");
  const std::string stopped = std::string("stopped by SIG") + sigabbrev_np(c.signalNumber);
  EXPECT_NE(file("err").find("quavex-demo: " + stopped +
                             "; the output files hold the run up "
                             "to here\n"),
            std::string::npos)
      << file("err");
  EXPECT_EQ(file("err").find("cannot"), std::string::npos) << file("err");
  const std::string report = file("r");
  EXPECT_EQ(field(report, "stopped_by"), stopped.substr(11));
  EXPECT_EQ(field(report, "exit_code"), std::to_string(128 + c.signalNumber));
  EXPECT_EQ(field(report, "gave_up"), "null");
  const std::string traced = file("t");
  EXPECT_TRUE(traced.empty() || traced.back() == '\n') << "the trace ends in a piece of a line";
  EXPECT_EQ(field(report, "port_accesses"), std::to_string(accessesIn(traced)));
  EXPECT_EQ(runsOf(traced), runsOf(file("kernel.trace"), claimWrites(c.kernelPorts)));
  const std::string dumped = file("v");
  EXPECT_EQ(dumped.compare(0, 9, "$version "), 0);
  EXPECT_EQ(dumped.substr(dumped.rfind('\n', dumped.size() - 2) + 1, 1), "#") << "no last time";
  for (const std::string& name : filesIn(dir))
    EXPECT_NE(name[0], '.') << "a piece of an output was left: " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Places, DemoStopped,
    ::testing::Values(StopCase{"InAClaimWait", "parport0:378:held-600000", SIGINT, "err",
                               "quavex-demo: waiting for /dev/parport0"},
                      StopCase{"MidRun", "parport0:378", SIGHUP, "out", "FM demo"},
                      StopCase{"AtTheKeyPromptTerm", "parport0:378", SIGTERM, "out", "Type a key"},
                      StopCase{"AtTheKeyPromptInt", "parport0:378", SIGINT, "out", "Type a key"}),
    CaseName());

}  // namespace
