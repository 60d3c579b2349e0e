// SPDX-License-Identifier: GPL-2.0-or-later
// The unchanged quavex-demo through the real libieee1284, on a stand-in for the kernel's
// parallel ports with the software device behind them: the same output and the same traffic at
// the device as quavex-sim gives, apart from the writes the kernel makes on claim; and every
// problem in setting up a port told truthfully.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_standin.h"

namespace {

using ::operator<<;  // table cases print as their names

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// One run of identical accesses.
struct TracedRun {
  std::string access;  // "out 37A 05"
  unsigned long long count;
  bool operator==(const TracedRun& other) const {
    return access == other.access && count == other.count;
  }
};

void PrintTo(const TracedRun& run, std::ostream* out) {
  *out << run.access << " *" << run.count;
}

// The accesses of a trace to the port at `base`, runs joined as a trace folds them.
std::vector<TracedRun> traceAt(const std::string& trace, unsigned base, bool outside = false) {
  std::vector<TracedRun> runs;
  for (const std::string& line : linesOf(trace)) {
    const unsigned port =
        static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1), nullptr, 16));
    if ((port < base || port > base + 2) != outside) continue;
    const size_t star = line.find(" *");
    const std::string access = line.substr(0, star);
    const unsigned long long count =
        star == std::string::npos ? 1 : std::stoull(line.substr(star + 2));
    if (!runs.empty() && runs.back().access == access) {
      runs.back().count += count;
    } else {
      runs.push_back({access, count});
    }
  }
  return runs;
}

// How many accesses of a trace go to other ports than the one at `base`.
unsigned long long accessesOutside(const std::string& trace, unsigned base) {
  unsigned long long count = 0;
  for (const TracedRun& run : traceAt(trace, base, true)) count += run.count;
  return count;
}

std::string hex3(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%03X", value);
  return text;
}

struct KernelPortRun {
  ChildRun demo;
  std::vector<std::string> report;
  std::string trace;
};

// quavex-demo with `args` on the kernel ports given, the device (if any) at `deviceAt`.
KernelPortRun runDemo(const std::string& ports, const std::string& deviceAt,
                      const std::vector<std::string>& more = {},
                      const std::vector<std::string>& args = {}) {
  const std::string base = "/tmp/quavex-kernel-port-" + std::to_string(getpid());
  KernelPortRun run;
  run.demo = runChild(QUAVEX_DEMO_PATH, args, standInEnvironment(ports, deviceAt, base, more));
  run.report = linesOf(readWholeFile(base + ".report"));
  run.trace = readWholeFile(base + ".trace");
  unlink((base + ".report").c_str());
  unlink((base + ".trace").c_str());
  return run;
}

std::vector<std::string> reportLines(const KernelPortRun& run, const std::string& kind) {
  return standInReportLines(run.report, kind);
}

// The library went through the stand-in, as the kernel's ppdev: it read the listing, opened
// the node, claimed the port and asked nothing the stand-in does not answer. Were any of this
// not so, a real port would be reached some other way than the test believes.
void expectThroughTheStandIn(const KernelPortRun& run, bool portUsed) {
  ASSERT_FALSE(run.report.empty()) << "the stand-in was not loaded, or wrote no report";
  const auto calls = reportLines(run, "call");
  const auto called = [&](const std::string& what) {
    for (const std::string& call : calls) {
      if (call.compare(0, what.size() + 1, what + " ") == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(called("listing")) << "the library did not read the kernel's port listing";
  if (portUsed) {
    for (const char* request : {"PPCLAIM", "PPRSTATUS", "PPWCONTROL", "PPWDATA"})
      EXPECT_TRUE(called(request)) << "the library never made " << request;
  }
  EXPECT_EQ(reportLines(run, "unhandled"), std::vector<std::string>{})
      << "the library made ioctls the stand-in does not answer";
  EXPECT_EQ(reportLines(run, "violation"), std::vector<std::string>{})
      << "the program drove the device against its protocol";
}

struct WholeRunCase {
  const char* name;
  const char* kernelPorts;
  unsigned deviceAt;
  std::vector<std::string> simOptions;
  std::vector<std::string> demoOptions;  // none: the standard addresses
  // The whole run, or one cut short in the FM demo by unplugging the device there: where only
  // the address differs from a whole run, detection, the version and the first notes at that
  // address show the same as the whole run would, in a tenth of the time.
  bool whole = false;
};

// Accesses before the unplug in a run cut short, and the kernel's claim writes the device sees
// before the program's first access (two per claim, three claims).
constexpr unsigned CUT_AFTER_ACCESSES = 300000;
constexpr unsigned CLAIM_WRITES_AT_THE_DEVICE = 6;

// The kernel's name of the port at `base` in a QUAVEX_KERNEL_PORTS listing.
std::string portNameAt(const std::string& ports, unsigned base) {
  const size_t at = ports.find(":" + hex3(base));
  const size_t comma = ports.rfind(',', at);
  const size_t start = comma == std::string::npos ? 0 : comma + 1;
  return ports.substr(start, at - start);
}

class DemoOnKernelPorts : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(DemoOnKernelPorts, SameOutputAndSameTrafficAsTheSoftwareDevice) {
  const WholeRunCase& c = GetParam();
  std::vector<std::string> unplug;
  std::vector<std::string> simArgs = c.simOptions;
  if (!c.whole) {
    unplug = {"QUAVEX_UNPLUG_AFTER=" +
              std::to_string(CUT_AFTER_ACCESSES + CLAIM_WRITES_AT_THE_DEVICE)};
    simArgs.insert(simArgs.end(), {"--unplug-after", std::to_string(CUT_AFTER_ACCESSES)});
  }
  const KernelPortRun run = runDemo(c.kernelPorts, hex3(c.deviceAt), unplug, c.demoOptions);
  const std::string simTrace = "/tmp/quavex-kernel-sim-" + std::to_string(getpid()) + ".trace";
  simArgs.insert(simArgs.end(), {"--trace", simTrace});
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, simArgs);

  expectThroughTheStandIn(run, true);
  EXPECT_EQ(run.demo.exitCode, c.whole ? 0 : 1) << run.demo.errors;
  EXPECT_EQ(run.demo.output, sim.output);
  if (!c.whole) {
    EXPECT_NE(run.demo.output.find("FM demo...\r\nQuavex lost"), std::string::npos)
        << run.demo.output;
  }
  // Without a terminal the version digits go to standard error: the same digits.
  EXPECT_EQ(run.demo.errors, "0110");
  EXPECT_EQ(sim.errors.substr(0, 5), "0110\n");

  // On every claim the kernel restores the port's control register and enables its interrupt;
  // the library claims two or three times while it finds and opens the port. Bits 4 to 7 are
  // the port's own and never reach the connector, so the device sees INIT and SELECTIN.
  const std::string portName = portNameAt(c.kernelPorts, c.deviceAt);
  std::vector<std::string> atDevice;
  size_t claimWritesElsewhere = 0;
  for (const std::string& write : reportLines(run, "claim-write")) {
    if (write.compare(0, portName.size() + 1, portName + " ") == 0) {
      atDevice.push_back(write);
    } else {
      ++claimWritesElsewhere;
    }
  }
  // Two writes per claim: the first claim restores the initial state (INIT and SELECTIN), each
  // later one the state the port was left in, and each then enables the port's interrupt.
  ASSERT_GE(atDevice.size(), 2u);
  EXPECT_EQ(atDevice.size() % 2, 0u);
  std::vector<std::string> expectedClaims = {portName + " 0C"};
  expectedClaims.resize(atDevice.size(), portName + " 1C");
  EXPECT_EQ(atDevice, expectedClaims);
  std::vector<TracedRun> demoRuns = traceAt(run.trace, c.deviceAt);
  ASSERT_FALSE(demoRuns.empty());
  EXPECT_EQ(demoRuns.front(), (TracedRun{"out " + hex3(c.deviceAt + 2) + " 0C", atDevice.size()}))
      << "the claim writes come before the program's first access";
  demoRuns.erase(demoRuns.begin());
  const std::vector<TracedRun> simRuns = traceAt(readWholeFile(simTrace), c.deviceAt);
  unlink(simTrace.c_str());
  ASSERT_EQ(demoRuns.size(), simRuns.size());
  for (size_t i = 0; i < simRuns.size(); ++i) {
    ASSERT_EQ(demoRuns[i].access, simRuns[i].access) << "run " << i;
    ASSERT_EQ(demoRuns[i].count, simRuns[i].count) << "run " << i << ": " << simRuns[i].access;
  }
  // Told a port, the program looks nowhere else: the other ports see only the writes the kernel
  // makes when the library claims them while it lists them.
  if (!c.demoOptions.empty()) {
    EXPECT_EQ(accessesOutside(run.trace, c.deviceAt), claimWritesElsewhere);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DemoOnKernelPorts,
    ::testing::Values(
        WholeRunCase{"At378h", "parport0:378", 0x378, {"--port", "378"}, {}, true},
        WholeRunCase{"At278h", "parport0:378,parport1:278", 0x278, {"--port", "278"}, {}},
        WholeRunCase{"At3BCh", "parport0:3BC", 0x3BC, {"--port", "3BC"}, {}},
        // A card's port, named in each way a user can name it.
        WholeRunCase{"CardByName",
                     "parport0:D010",
                     0xD010,
                     {"--port", "D010"},
                     {"--port", "parport0"},
                     true},
        WholeRunCase{
            "CardByNode", "parport0:D010", 0xD010, {"--port", "D010"}, {"--port=/dev/parport0"}},
        WholeRunCase{
            "CardByAddress", "parport0:D010", 0xD010, {"--port", "D010"}, {"--port", "D010"}},
        WholeRunCase{
            "CardByAddressH", "parport0:D010", 0xD010, {"--port", "D010"}, {"--port", "d010h"}},
        WholeRunCase{"CardBesideAStandardPort",
                     "parport0:378,parport1:E000",
                     0xE000,
                     {"--port", "E000"},
                     {"--port", "parport1"}},
        // Told a standard port, the program looks there alone: 278h, not 378h
        // first.
        WholeRunCase{"StandardPortGiven",
                     "parport0:378,parport1:278",
                     0x278,
                     {"--port", "278"},
                     {"--port", "parport1"}}),
    [](const ::testing::TestParamInfo<WholeRunCase>& p) { return std::string(p.param.name); });

const char BANNER[] =
    "\r\nKestrane Quavex Demonstration Program.\r\n"
    "FM synthesis, PCM playback and PCM recording on the parallel port.\r\n";

TEST(DemoOnKernelPorts, UnpluggedMidRunEndsWithTheLostDevice) {
  // The kernel's six claim writes count as accesses of the bus too.
  const KernelPortRun run = runDemo("parport0:378", "378", {"QUAVEX_UNPLUG_AFTER=500006"});
  const ChildRun sim = runChild(QUAVEX_SIM_PATH, {"--unplug-after", "500000"});
  expectThroughTheStandIn(run, true);
  EXPECT_EQ(run.demo.exitCode, 1);
  EXPECT_EQ(run.demo.output, sim.output);
  const std::string lost = "\r\nQuavex lost: the device stopped answering.\r\n";
  EXPECT_EQ(run.demo.output.substr(run.demo.output.size() - lost.size()), lost);
}

TEST(DemoOnKernelPorts, NoDeviceOnThePortIsNotDetected) {
  const KernelPortRun run = runDemo("parport0:378", "");
  expectThroughTheStandIn(run, true);
  EXPECT_EQ(run.demo.exitCode, 0);
  EXPECT_EQ(run.demo.output, std::string(BANNER) + "Quavex not detected!\r\n");
  EXPECT_EQ(run.demo.errors, "");
}

// Each problem with a port is one line on standard error; then the run goes on as specified,
// the port counting as absent.
struct SetupCase {
  const char* name;
  const char* kernelPorts;
  const char* deviceAt;
  const char* errors;  // what standard error shows
  bool found;          // the device is found after all
};

class PortSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(PortSetup, EachProblemIsToldTruthfullyOnceAndTheRunGoesOn) {
  const SetupCase& c = GetParam();
  const KernelPortRun run = runDemo(c.kernelPorts, c.deviceAt);
  expectThroughTheStandIn(run, c.found);
  EXPECT_EQ(run.demo.exitCode, 0);
  EXPECT_EQ(run.demo.errors, std::string(c.errors) + (c.found ? "0110" : ""));
  if (c.found) {
    EXPECT_NE(run.demo.output.find("\r\nAll done\r\n"), std::string::npos) << run.demo.output;
  } else {
    EXPECT_EQ(run.demo.output, std::string(BANNER) + "Quavex not detected!\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, PortSetup,
    ::testing::Values(
        SetupCase{"PpdevNotLoaded", "parport0:378:missing", "378",
                  "quavex-demo: /dev/parport0 is missing: the kernel lists parport0, but the "
                  "ppdev driver is not loaded (sudo modprobe ppdev)\n",
                  false},
        SetupCase{"PermissionDenied", "parport0:378:denied", "378",
                  "quavex-demo: cannot open /dev/parport0: Permission denied; to use it without "
                  "root, add your user to the lp group (sudo usermod -a -G lp USERNAME) and log "
                  "in again\n",
                  false},
        SetupCase{"HeldByAnotherDriver", "parport0:378:held-3000", "378",
                  "quavex-demo: waiting for /dev/parport0: another driver holds the port (the "
                  "printer driver: sudo rmmod lp); Ctrl-C ends the wait\n",
                  true},
        // Found at a standard address, the program says nothing of a card's port beside it.
        SetupCase{"CardBesideAStandardPort", "parport0:D010,parport1:378", "378", "", true}),
    [](const ::testing::TestParamInfo<SetupCase>& p) { return std::string(p.param.name); });

// When the device is not found, one line says where else it could be: nowhere, for a kernel
// that lists no port; the ports at other addresses, and how to use them; or that the address
// the user gave has no port. Only then: standard output is the program's own.
struct NotDetectedCase {
  const char* name;
  const char* kernelPorts;
  std::vector<std::string> args;
  const char* errors;
};

class NotDetected : public ::testing::TestWithParam<NotDetectedCase> {};

TEST_P(NotDetected, SaysWhereElseTheDeviceCouldBe) {
  const NotDetectedCase& c = GetParam();
  // A device is plugged in, but where the program does not look.
  const KernelPortRun run = runDemo(c.kernelPorts, "2000", {}, c.args);
  expectThroughTheStandIn(run, false);
  EXPECT_EQ(run.demo.exitCode, 0);
  EXPECT_EQ(run.demo.output, std::string(BANNER) + "Quavex not detected!\r\n");
  EXPECT_EQ(run.demo.errors, c.errors);
}

const char NO_PORT[] =
    "quavex-demo: the kernel lists no parallel port: this PC needs one (a PCI or PCIe card, if "
    "its board has none) and its driver loaded (sudo modprobe parport_pc)\n";

INSTANTIATE_TEST_SUITE_P(
    Hints, NotDetected,
    ::testing::Values(
        NotDetectedCase{"NoPortAtAll", "", {}, NO_PORT},
        NotDetectedCase{"NoPortAtAllAndAnAddressGiven", "", {"--port", "D010"}, NO_PORT},
        NotDetectedCase{"CardOnly",
                        "parport0:D010",
                        {},
                        "quavex-demo: parport0 is at D010h, where the program looks only when "
                        "told: quavex-demo --port parport0\n"},
        NotDetectedCase{"CardsBesideAStandardPort",
                        "parport0:378,parport1:E000,parport2:D010",
                        {},
                        "quavex-demo: parport1 is at E000h, where the program looks only when "
                        "told: quavex-demo --port parport1\n"
                        "quavex-demo: parport2 is at D010h, where the program looks only when "
                        "told: quavex-demo --port parport2\n"},
        NotDetectedCase{"StandardPortsOnly", "parport0:378,parport1:278", {}, ""},
        NotDetectedCase{"AddressWithNoPort",
                        "parport0:378",
                        {"--port", "D010"},
                        "quavex-demo: the kernel lists no port at D010h (quavex-demo "
                        "--list-ports shows those it does)\n"},
        NotDetectedCase{
            "GivenPortWithNoDevice", "parport0:378,parport1:D010", {"--port", "parport1"}, ""}),
    [](const ::testing::TestParamInfo<NotDetectedCase>& p) { return std::string(p.param.name); });

// The kernel's ports as --list-ports shows them, read from its listing and the nodes alone: no
// port is claimed or driven.
TEST(ListPorts, ShowsEachPortItsNodeAndWhetherTheProgramLooksThere) {
  const KernelPortRun run =
      runDemo("parport0:378,parport1:D010:denied,parport2:E000:missing,parport10:3BC", "378", {},
              {"--list-ports"});
  EXPECT_EQ(run.demo.exitCode, 0) << run.demo.errors;
  EXPECT_EQ(run.demo.errors, "");
  EXPECT_EQ(run.demo.output,
            "parport0 at 378h, modes PCSPP,TRISTATE\n"
            "  /dev/parport0 can be opened\n"
            "  the program looks here by default\n"
            "parport1 at D010h, modes PCSPP,TRISTATE\n"
            "  /dev/parport1 cannot be opened: Permission denied; to use it without root, add "
            "your user to the lp group (sudo usermod -a -G lp USERNAME) and log in again\n"
            "  the program looks here only when told: quavex-demo --port parport1\n"
            "parport2 at E000h, modes PCSPP,TRISTATE\n"
            "  /dev/parport2 cannot be opened: No such file or directory; the kernel lists "
            "parport2, but the ppdev driver is not loaded (sudo modprobe ppdev)\n"
            "  the program looks here only when told: quavex-demo --port parport2\n"
            "parport10 at 3BCh, modes PCSPP,TRISTATE\n"
            "  /dev/parport10 can be opened\n"
            "  the program looks here by default\n");
  ASSERT_FALSE(run.report.empty()) << "the stand-in was not loaded";
  EXPECT_EQ(reportLines(run, "claim-write"), std::vector<std::string>{});
  EXPECT_EQ(reportLines(run, "accesses"), std::vector<std::string>{"0"});
  for (const std::string& call : reportLines(run, "call"))
    EXPECT_TRUE(call.compare(0, 8, "listing ") == 0 || call.compare(0, 5, "open ") == 0 ||
                call.compare(0, 8, "refused ") == 0)
        << "--list-ports did more than read the listing and open the nodes: " << call;
}

TEST(ListPorts, NoListingAtAllIsSaid) {
  const KernelPortRun run = runDemo("", "", {}, {"--list-ports"});
  EXPECT_EQ(run.demo.exitCode, 0);
  EXPECT_EQ(run.demo.output, "");
  EXPECT_EQ(run.demo.errors, NO_PORT);
}

// A command line that is refused, or that asks only for help, leaves the ports alone: the
// library is not even started. A port name the kernel does not list is refused from the
// listing alone.
struct UntouchedCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  bool listingRead;
};

class CommandLine : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(CommandLine, LeavesThePortsUntouched) {
  const UntouchedCase& c = GetParam();
  const KernelPortRun run = runDemo("parport0:378", "378", {}, c.args);
  EXPECT_EQ(run.demo.exitCode, c.exitCode) << run.demo.errors;
  ASSERT_FALSE(run.report.empty()) << "the stand-in was not loaded";
  const std::vector<std::string> calls = reportLines(run, "call");
  EXPECT_EQ(calls.size(), c.listingRead ? 1u : 0u);
  for (const std::string& call : calls)
    EXPECT_EQ(call.compare(0, 8, "listing "), 0) << "more than the listing was read: " << call;
  EXPECT_EQ(reportLines(run, "accesses"), std::vector<std::string>{"0"});
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CommandLine,
    ::testing::Values(UntouchedCase{"UnknownOption", {"--prot", "378"}, 2, false},
                      UntouchedCase{"StrayArgument", {"378"}, 2, false},
                      UntouchedCase{"BadPort", {"--port", "lp0"}, 2, false},
                      UntouchedCase{"PortTwice", {"--port", "378", "--port", "278"}, 2, false},
                      UntouchedCase{"UnlistedName", {"--port", "parport3"}, 2, true},
                      UntouchedCase{"Help", {"--help"}, 0, false},
                      UntouchedCase{"Version", {"--version"}, 0, false}),
    [](const ::testing::TestParamInfo<UntouchedCase>& p) { return std::string(p.param.name); });

}  // namespace
