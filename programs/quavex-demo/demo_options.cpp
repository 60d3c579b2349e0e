// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-demo/demo_options.h"

#include <string.h>

#include "platform/linux/kernel_ports.h"
#include "platform/posix/command_line.h"
#include "platform/posix/option_table.h"
#include "platform/posix/port_address.h"

namespace {
// The help is put together in demoHelp(): this head, then the text of the rules in
// demoOptionTable(), then HELP_TAIL. A new option gets its description from its rule, but the
// usage lines here are written by hand.
constexpr char HELP_HEAD[] =
    "Usage: quavex-demo [--port PORT] [--trace FILE] [--vcd FILE] [--report FILE]\n"
    "       quavex-demo --list-ports\n"
    "Runs the Quavex demonstration program on a Quavex plugged into this PC's\n"
    "parallel port: finds the device, prints its version, plays an FM scale and a\n"
    "clip, records after a key press and plays the recording back.\n"
    "\n";
constexpr char HELP_TAIL[] =
    "\n"
    "Exit status:\n"
    " 0  the run ended, the device found or not found; or the list or help was shown\n"
    " 1  the device was found and then stopped answering\n"
    " 2  a bad command line, or standard output or an output FILE could not be\n"
    "    written\n"
    " 128+N  with an output FILE: stopped by signal N; the files hold the run up to\n"
    "    then\n";
// Where each option's help starts in --help.
constexpr size_t HELP_COLUMN = 21;
}  // namespace

namespace {
// Only the yes or no leaves this function: the parsed address is dropped and --port keeps the word
// as typed, so whoever uses the port has to tell a name from an address again.
bool isPort(const std::string& port) {
  uint16_t address = 0;
  return !kernelPortName(port).empty() || parsePortAddress(port.c_str(), address);
}
}  // namespace

// An option that was not given still has its entry, with an empty path. Both checks in
// parseDemoOptions() go through this list, so a new output option must be added here to be covered
// by them.
std::vector<NamedOutput> outputsOf(const DemoOptions& o) {
  return {{"--trace", o.tracePath}, {"--vcd", o.vcdPath}, {"--report", o.reportPath}};
}

// Gives "" for a word that names no kernel port. The prefix is taken from nodeOf("") so that it is
// spelt in one place; a word shorter than the prefix compares unequal, so substr() never starts
// past its end.
std::string kernelPortName(const std::string& port) {
  // A node is its name's: /dev/parport1 is parport1's.
  const std::string name =
      port.compare(0, nodeOf("").size(), nodeOf("")) == 0 ? port.substr(nodeOf("").size()) : port;
  return isKernelPortName(name) ? name : "";
}

namespace {
// quavex-demo's options, into `o`. --help and --version win over whatever else is asked, as they
// do everywhere; the rest is read all the same, so that a wrong word is still said.
OptionTable demoOptionTable(DemoOptions& o, bool& listGiven) {
  using Action = DemoOptions::Action;
  // The first of --help and --version stays: "--help --version" shows the help, and "--list-ports
  // --help" does too.
  const auto action = [&o](Action asked) {
    return [&o, asked](uint64_t, const std::string&) {
      if (o.action != Action::Help && o.action != Action::Version) o.action = asked;
    };
  };
  // The handler refers to the caller's string itself, not to this lambda's parameter, so it stays
  // valid after the return for as long as the DemoOptions does.
  const auto file = [](std::string& field) {
    return [&field](uint64_t, const std::string& value) { field = value; };
  };
  OptionRule port = wordRule(
      "--port", "PORT", "parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD)",
      [](const std::string& value, uint64_t&) { return isPort(value); },
      "look for the device on this port only: its kernel name\n"
      "(parport1), its node (/dev/parport1) or its base address in\n"
      "hexadecimal (D010); without it the program looks at 378h,\n"
      "278h and 3BCh, in that order",
      [&o](uint64_t, const std::string& value) { o.port = value; });
  port.needs = "a PORT (parport1, /dev/parport1 or an address such as D010)";
  port.once = true;
  OptionRule list = actionRule("--list-ports",
                               "list the kernel's parallel ports, whether each can be\n"
                               "opened and whether the program looks at it, and exit",
                               false, [&o, &listGiven](uint64_t, const std::string&) {
                                 // Set even when help or version has already won the action, which
                                 // is why the shared action() handler is not enough here.
                                 listGiven = true;
                                 if (o.action != Action::Help && o.action != Action::Version)
                                   o.action = Action::ListPorts;
                               });
  // The handlers hold references to `o` and `listGiven`, so both must outlive the table.
  return OptionTable(
      "quavex-demo",
      {
          port,
          list,
          fileRule("--trace", "FILE", "write every port access to FILE, as quavex-sim --trace",
                   file(o.tracePath)),
          flagRule("--trace-numbers", "start each trace line with its first access's number",
                   [&o](uint64_t, const std::string&) { o.traceNumbers = true; }),
          fileRule("--vcd", "FILE",
                   "write the port's lines to FILE as a Value Change Dump, on\n"
                   "this PC's clock, for PulseView and the Quavex decoder",
                   file(o.vcdPath)),
          fileRule("--report", "FILE",
                   "write how the run ended, the port used and where the\n"
                   "program gave up to FILE as JSON\n"
                   "A FILE of - is standard output (for one of them; the\n"
                   "program's own messages then go to standard error)",
                   file(o.reportPath)),
          actionRule("--help", "show this help and exit", false, action(Action::Help), "-h"),
          actionRule("--version", "show the version and exit", false, action(Action::Version)),
      });
}
}  // namespace

// Built from the same table as the parser, so the two cannot disagree; the scratch values only
// give the handlers something to refer to.
std::string demoHelp() {
  DemoOptions scratch;
  bool listGiven = false;
  return demoOptionTable(scratch, listGiven).help(HELP_HEAD, HELP_TAIL, HELP_COLUMN);
}

// Expects fresh options, since a path or port left from before would count as given. The handlers
// write straight into them, so after a false return they may be partly filled.
bool parseDemoOptions(int argc, const char* const* argv, DemoOptions& options,
                      std::string& refusal) {
  bool listGiven = false;
  if (demoOptionTable(options, listGiven).read(argc, argv, refusal) ==
      OptionTable::Outcome::Refused)
    return false;
  const bool portGiven = !options.port.empty();
  // Help and version skip the checks between options: "--help --trace-numbers" is accepted.
  if (options.action != DemoOptions::Action::Run &&
      options.action != DemoOptions::Action::ListPorts)
    return true;
  if (listGiven && portGiven) {
    refusal = "--list-ports lists every port: it cannot go with --port";
    return false;
  }
  // The refusal names the first in the order of outputsOf(), not of the command line: with
  // "--list-ports --report r --vcd v" it is --vcd.
  for (const NamedOutput& output : outputsOf(options)) {
    if (listGiven && !output.path.empty()) {
      refusal = output.option + std::string(" records a run: it cannot go with --list-ports");
      return false;
    }
  }
  // Also reached with --list-ports, so "--list-ports --trace-numbers" is refused here.
  if (options.traceNumbers && options.tracePath.empty()) {
    refusal = "--trace-numbers needs --trace";
    return false;
  }
  // An empty text means that the names are accepted, so a true return from here leaves `refusal`
  // empty.
  refusal = refuseOutputNames(outputsOf(options));
  return refusal.empty();
}
