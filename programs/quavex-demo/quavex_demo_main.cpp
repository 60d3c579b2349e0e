// SPDX-License-Identifier: GPL-2.0-or-later
// quavex-demo: the demonstration program on a Linux PC's parallel ports. Its own environment is
// none (libieee1284 beneath it reads LIBIEEE1284_DEBUG and /etc/ieee1284.conf). Nothing touches
// a port before the command line is accepted.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/demo_program.h"
#include "outputs/run_outputs.h"
#include "platform/linux/ieee1284_library.h"
#include "platform/linux/kernel_ports.h"
#include "platform/linux/parallel_port_io.h"
#include "platform/posix/command_line.h"
#include "platform/posix/port_address.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/stop_signals.h"
#include "programs/quavex-demo/demo_options.h"
#include "programs/quavex-demo/demo_outputs.h"

namespace {

constexpr int EXIT_USAGE = 2;

[[noreturn]] void refuse(const std::string& line) {
  printMessage("quavex-demo", line);
  exit(EXIT_USAGE);
}

// What was printed to standard output reached it, or one line says why not.
int finishStandardOutput() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  const int reason = errno != 0 ? errno : EIO;
  fprintf(stderr, "quavex-demo: cannot write standard output: %s\n", strerror(reason));
  return EXIT_USAGE;
}

void listPorts() {
  const std::vector<KernelPort> ports = listKernelPorts();
  if (ports.empty()) fprintf(stderr, "quavex-demo: %s\n", NO_KERNEL_PORT_LINE);
  for (const KernelPort& port : ports) {
    printf("%s at %Xh, modes %s\n", port.name.c_str(), port.basePort,
           port.modes.empty() ? "unknown" : port.modes.c_str());
    const int reason = nodeOpenError(port.name);
    if (reason == 0) {
      printf("  /dev/%s can be opened\n", port.name.c_str());
    } else {
      const std::string advice = nodeAdvice(port.name, reason);
      printf("  /dev/%s cannot be opened: %s%s%s\n", port.name.c_str(), strerror(reason),
             advice.empty() ? "" : "; ", advice.c_str());
    }
    if (protocol::isStandardPortAddress(port.basePort)) {
      printf("  the program looks here by default\n");
    } else {
      printf("  the program looks here only when told: quavex-demo --port %s\n", port.name.c_str());
    }
  }
}

// The base address of the port the user named, from the kernel's listing for a name.
uint16_t addressOfPort(const std::string& port) {
  const std::string name = kernelPortName(port);
  uint16_t address = 0;
  if (name.empty()) {
    parsePortAddress(port.c_str(), address);
    return address;
  }
  for (const KernelPort& listed : listKernelPorts()) {
    if (listed.name == name) return listed.basePort;
  }
  refuse("--port " + shownWord(port) +
         ": the kernel lists no such port (quavex-demo --list-ports shows "
         "those it does)");
}

ParallelPortIo* thePorts = nullptr;
DemoOutputs* theOutputs = nullptr;
uint16_t onlyAddress = 0;  // the one address the user gave, or 0 for the standard ones
void explainNotDetected() {
  thePorts->explainNotDetected(onlyAddress);
  if (theOutputs != nullptr) theOutputs->noteNotDetected();
}

bool outputsAsked(const DemoOptions& options) {
  for (const NamedOutput& output : outputsOf(options))
    if (!output.path.empty()) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  DemoOptions options;
  std::string refusal;
  if (!parseDemoOptions(argc, argv, options, refusal)) refuse(refusal);
  switch (options.action) {
    case DemoOptions::Action::Help:
      fputs(demoHelp().c_str(), stdout);
      return finishStandardOutput();
    case DemoOptions::Action::Version:
      printf("quavex-demo %s\n", QUAVEX_VERSION);
      return finishStandardOutput();
    case DemoOptions::Action::ListPorts:
      listPorts();
      return finishStandardOutput();
    case DemoOptions::Action::Run:
      break;
  }
  if (!options.port.empty()) onlyAddress = addressOfPort(options.port);
  static const SingleProbe givenPort(onlyAddress, explainNotDetected);
  static const ProbeList standardPorts = {STANDARD_PORTS, STANDARD_PORT_COUNT, explainNotDetected};
  const ProbeList& probes = onlyAddress != 0 ? givenPort.list() : standardPorts;

  // With an output on standard output, the program's own messages go to standard error.
  const bool recorded = outputsAsked(options);
  static PosixConsole console(
      writesToStandardOutput(outputsOf(options)) ? STDERR_FILENO : STDOUT_FILENO,
      openControllingTerminal(), STDIN_FILENO);
  if (!recorded) {
    // Out of memory, or an exception nobody caught: one line, the terminal as it was, exit 2.
    catchUnchosenEnds(
        [](const std::string& line) {
          printMessage("quavex-demo", line);
          console.restoreTerminal();
          _exit(EXIT_USAGE);
        },
        nullptr);
    // The program's accesses go straight to the ports.
    static Ieee1284Library library(STDERR_FILENO);
    static ParallelPortIo ports(library, STDERR_FILENO);
    thePorts = &ports;
    runDemoProgram(ports, console, soundBuffer, probes);
  }
  // The stop signals are handled before the first output is opened, so that no signal can
  // leave a piece of one behind; and the outputs are opened before any port is touched.
  installStopSignals();
  console.setWaitAbandoned(stopRequested);
  static DemoOutputs outputs(options, probes, console);
  theOutputs = &outputs;
  // From here on every end that the run does not choose ends through its outputs, and leaves
  // no unfinished output behind: out of memory, an exception on any thread, a library that
  // ends the process.
  catchUnchosenEnds([](const std::string& line) { outputs.endByFault(line); },
                    [] { return outputs.endChosen(); });
  outputs.open();
  static Ieee1284Library library(STDERR_FILENO);
  static ParallelPortIo ports(library, STDERR_FILENO);
  thePorts = &ports;
  runDemoProgram(outputs.record(ports), outputs, soundBuffer, probes);
}
