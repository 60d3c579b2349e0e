// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-demo/demo_options.h"

#include <string.h>

#include "platform/linux/kernel_ports.h"
#include "platform/posix/command_line.h"
#include "platform/posix/port_address.h"

const char DEMO_HELP[] =
    "Usage: quavex-demo [--port PORT] [--trace FILE] [--vcd FILE] [--report FILE]\n"
    "       quavex-demo --list-ports\n"
    "Runs the Quavex demonstration program on a Quavex plugged into this PC's\n"
    "parallel port: finds the device, prints its version, plays an FM scale and a\n"
    "clip, records after a key press and plays the recording back.\n"
    "\n"
    "      --port PORT    look for the device on this port only: its kernel name\n"
    "                     (parport1), its node (/dev/parport1) or its base address in\n"
    "                     hexadecimal (D010); without it the program looks at 378h,\n"
    "                     278h and 3BCh, in that order\n"
    "      --list-ports   list the kernel's parallel ports, whether each can be\n"
    "                     opened and whether the program looks at it, and exit\n"
    "      --trace FILE   write every port access to FILE, as quavex-sim --trace\n"
    "      --trace-numbers  start each trace line with its first access's number\n"
    "      --vcd FILE     write the port's lines to FILE as a Value Change Dump, on\n"
    "                     this PC's clock, for PulseView and the Quavex decoder\n"
    "      --report FILE  write how the run ended, the port used and where the\n"
    "                     program gave up to FILE as JSON\n"
    "                     A FILE of - is standard output (for one of them; the\n"
    "                     program's own messages then go to standard error)\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the run ended, the device found or not found; or the list or help was shown\n"
    " 1  the device was found and then stopped answering\n"
    " 2  a bad command line, or standard output or an output FILE could not be\n"
    "    written\n"
    " 128+N  with an output FILE: stopped by signal N; the files hold the run up to\n"
    "    then\n";

namespace {
bool isPort(const std::string& port) {
  uint16_t address = 0;
  return !kernelPortName(port).empty() || parsePortAddress(port.c_str(), address);
}
}  // namespace

std::vector<NamedOutput> outputsOf(const DemoOptions& o) {
  return {{"--trace", o.tracePath}, {"--vcd", o.vcdPath}, {"--report", o.reportPath}};
}

std::string kernelPortName(const std::string& port) {
  // A node is its name's: /dev/parport1 is parport1's.
  const std::string name =
      port.compare(0, nodeOf("").size(), nodeOf("")) == 0 ? port.substr(nodeOf("").size()) : port;
  return isKernelPortName(name) ? name : "";
}

bool parseDemoOptions(int argc, const char* const* argv, DemoOptions& options,
                      std::string& refusal) {
  bool portGiven = false;
  bool listGiven = false;
  for (int i = 1; i < argc; ++i) {
    OptionWord split = splitOptionWord(argv[i]);
    const std::string& word = split.name;
    std::string& value = split.value;
    const bool valueGiven = split.valueGiven;
    if (word == "--port") {
      if (!valueGiven) {
        if (!nextWordIsValue(argc, argv, i)) {
          refusal = "--port needs a PORT (parport1, /dev/parport1 or an address such as D010)";
          return false;
        }
        value = argv[++i];
      }
      if (portGiven) {
        refusal = "--port is given twice";
        return false;
      }
      if (!isPort(value)) {
        refusal =
            "--port takes parportN, /dev/parportN or a base address in hexadecimal "
            "(0001 to FFFD), not " +
            quotedWord(value);
        return false;
      }
      portGiven = true;
      options.port = value;
      continue;
    }
    std::string* file = word == "--trace"    ? &options.tracePath
                        : word == "--vcd"    ? &options.vcdPath
                        : word == "--report" ? &options.reportPath
                                             : nullptr;
    if (file != nullptr) {
      if (!valueGiven) {
        if (!nextWordIsValue(argc, argv, i)) {
          refusal = word + " needs a FILE";
          if (i + 1 < argc) refusal += ", before " + shownWord(argv[i + 1]);
          return false;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        refusal = word + " takes a FILE, not an empty name";
        return false;
      }
      // A second file for the same option would silently win over the first.
      if (!file->empty()) {
        refusal = word + " is given twice";
        return false;
      }
      *file = value;
      continue;
    }
    if (word == "--trace-numbers") {
      if (valueGiven) {
        refusal = word + " takes no value";
        return false;
      }
      options.traceNumbers = true;
      continue;
    }
    DemoOptions::Action action;
    if (word == "--list-ports") {
      action = DemoOptions::Action::ListPorts;
      listGiven = true;
    } else if (word == "--help" || word == "-h") {
      action = DemoOptions::Action::Help;
    } else if (word == "--version") {
      action = DemoOptions::Action::Version;
    } else {
      refusal = unknownWordRefusal(word, "quavex-demo");
      return false;
    }
    if (valueGiven) {
      refusal = word + " takes no value";
      return false;
    }
    // Help and version win over whatever else is asked, as they do everywhere.
    if (options.action != DemoOptions::Action::Help &&
        options.action != DemoOptions::Action::Version)
      options.action = action;
  }
  if (options.action != DemoOptions::Action::Run &&
      options.action != DemoOptions::Action::ListPorts)
    return true;
  if (listGiven && portGiven) {
    refusal = "--list-ports lists every port: it cannot go with --port";
    return false;
  }
  for (const NamedOutput& output : outputsOf(options)) {
    if (listGiven && !output.path.empty()) {
      refusal = output.option + std::string(" records a run: it cannot go with --list-ports");
      return false;
    }
  }
  if (options.traceNumbers && options.tracePath.empty()) {
    refusal = "--trace-numbers needs --trace";
    return false;
  }
  refusal = refuseOutputNames(outputsOf(options));
  return refusal.empty();
}
