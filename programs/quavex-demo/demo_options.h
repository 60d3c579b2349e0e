// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include "outputs/output_names.h"

// What quavex-demo is asked to do, from its command line.
struct DemoOptions {
  enum class Action : unsigned char { Run, ListPorts, Help, Version };
  Action action = Action::Run;
  // As given: parport1, /dev/parport1 or a base address (D010); empty: the standard addresses.
  std::string port;
  // What the run writes of itself: every port access, the port's lines as a Value Change Dump,
  // a summary as JSON (empty: not written); "-" is standard output.
  std::string tracePath;
  std::string vcdPath;
  std::string reportPath;
  bool traceNumbers = false;
};

// The files a run writes, by option ("--trace").
std::vector<NamedOutput> outputsOf(const DemoOptions& options);

// Parses the command line, touching nothing: false with one line for standard error in
// `refusal` (without the program's name) for an unknown option, a stray argument, a port that
// is not written as a port, or options that do not go together.
bool parseDemoOptions(int argc, const char* const* argv, DemoOptions& options,
                      std::string& refusal);

// The kernel's name of the port a --port value names (parport1 for /dev/parport1), or empty
// for a base address.
std::string kernelPortName(const std::string& port);

// quavex-demo --help, made from its option table.
std::string demoHelp();
