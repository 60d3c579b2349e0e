// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host_timing/host_timing.h"
#include "outputs/output_names.h"
#include "outputs/run_outputs.h"
#include "run/run_builder.h"
#include "run/run_report.h"

// What quavex-sim is asked to do, from its command line; what is not asked is the device's and
// the bus's own.
struct SimOptions {
  uint16_t port = protocol::STANDARD_PORT_ADDRESSES[0];
  uint16_t secondPort = 0;  // 0: none
  bool noDevice = false;
  int identification = -1;  // -1: the device's own
  uint32_t busyStuckFrom = 0;
  bool neverBlockReady = false;
  bool noVersionReply = false;
  uint64_t unplugAfter = 0;
  uint32_t slowFactor = QuavexSettings{}.busyFactor;
  uint32_t accessTimeNs = VirtualBus::ISA_ACCESS_TIME_NS;
  HostTiming::Model hostTiming = HostTiming::Model::Exact;
  PortKind portKind = PortKind::Standard;
  uint64_t seed = 1;
  uint32_t sampleRateHz = QuavexSettings{}.sampleRateHz;
  // The device's own, as the two bytes of --device-version.
  uint16_t deviceVersion =
      static_cast<uint16_t>(QuavexSettings{}.version[0] << 8 | QuavexSettings{}.version[1]);
  std::string tracePath;
  std::string vcdPath;
  uint32_t keyDelayMs = KEY_DELAY_NS / 1000000;
  uint64_t keyTimeLimitS = 3600;  // the device time a DOS program's key waits may take in all
  uint64_t dosTimeLimitS = 3;     // the processor time a DOS program may take without ending
  std::string wavPath;
  bool play = false;
  std::string recordFrom;
  std::string dosProgram;  // run this DOS program instead of the built-in one
  bool ppdev = false;      // run the command after -- instead, on a parallel port of its own
  std::string reportPath;  // the run's report, as JSON
  bool traceNumbers = false;
};

// The files a run writes, by option ("--wav").
std::vector<NamedOutput> outputsOf(const SimOptions& options);
// Whether one of them is standard output ("-", or another name for the pipe it is): the
// program's own messages then go elsewhere.
bool writesToStandardOutput(const SimOptions& options);

enum class ParseOutcome : uint8_t { Run, Done, Refused };

// Parses the command line. Done: --help or --version, printed to standard output. Refused: one
// line for standard error in `refusal` (without the program's name), exit code 2.
ParseOutcome parseSimOptions(int argc, const char* const* argv, SimOptions& options,
                             std::string& refusal);

// quavex-sim --help, made from its option table.
std::string simHelp();

// The version of quavex-sim.
extern const char SIM_VERSION[];
