// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-sim/sim_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "outputs/output_file.h"
#include "platform/posix/command_line.h"
#include "platform/posix/port_address.h"

const char SIM_VERSION[] = QUAVEX_VERSION;

namespace {

constexpr char HELP[] =
    "Usage: quavex-sim [OPTION]...\n"
    "  or:  quavex-sim --ppdev [OPTION]... -- COMMAND [ARG]...\n"
    "Runs the Quavex demonstration program, unchanged, on a software Quavex.\n"
    "Console, key press and messages are the program's own; at the end one summary\n"
    "line goes to standard error.\n"
    "\n"
    "Where the devices sit:\n"
    "      --port ADDR          base address of the device, in hexadecimal (default\n"
    "                           378); the program looks at 378, 278 and 3BC, or,\n"
    "                           for another address (a card's: D010), only there\n"
    "      --second-port ADDR   a second device at another address\n"
    "      --no-device          no device at all\n"
    "Faults:\n"
    "      --id BYTE            the byte the device answers a reset with (hex 00-FF;\n"
    "                           the right one is 5A)\n"
    "      --busy-stuck-from N  the busy bit sticks from the N-th command byte or FM\n"
    "                           write on\n"
    "      --never-block-ready  the device never reports ready for a sample block\n"
    "      --no-version-reply   the device does not answer the version command\n"
    "      --unplug-after N     unplug the device after N port accesses\n"
    "      --slow N             busy periods last N times as long (1-1000)\n"
    "The device and the bus:\n"
    "      --access-time-ns NS  time one port access takes (1-100000, default 1000)\n"
    "      --host-timing MODEL  how the host's accesses really fall: exact (default),\n"
    "                           dos-pc (+-10 %, timer and keyboard interrupts),\n"
    "                           linux-ppdev (a few us each, preempted up to 2 ms),\n"
    "                           fast-card (0.3-0.5 us each) or slow-pc (3 times\n"
    "                           as long)\n"
    "      --port-kind KIND     the PC's port: standard (default), readback (its\n"
    "                           control register reads back as written, bits 5-7\n"
    "                           set) or pcie (a PCIe card's: bidirectional, status\n"
    "                           bits 0-2 read 0)\n"
    "      --seed N             the seed of the host timing's chance (default 1)\n"
    "      --sample-rate-hz HZ  the device's sample clock (1000-48000, default 8000)\n"
    "      --device-version HHHH  the two version bytes (hex, default 0110)\n"
    "      --key-delay-ms MS    device time the key wait takes (0-3600000, default\n"
    "                           500); with --play it takes as long as the key does\n"
    "      --key-time-limit-s S the device time a DOS program's key waits may take\n"
    "                           in all (default 3600, an hour); then the run ends\n"
    "      --dos-time-limit-s S the processor time a DOS program may take without\n"
    "                           ending (default 3); then the run ends\n"
    "Sound:\n"
    "      --wav FILE           write the run's sound to FILE (16-bit WAV, 48 kHz)\n"
    "      --play               play the run through the sound card as it happens\n"
    "      --record-from FILE   what the device records: a sound file, or mic for\n"
    "                           the sound card's input (default: a warbling tone)\n"
    "The program:\n"
    "      --dos-program FILE   run this DOS .COM program (QUAVEX.COM) on an emulated\n"
    "                           PC instead of the built-in program\n"
    "      --ppdev -- COMMAND   run COMMAND instead, with the device behind its\n"
    "                           parallel port, /dev/parport0 (ppdev)\n"
    "Traces:\n"
    "      --trace FILE         write every port access to FILE\n"
    "      --trace-numbers      start each trace line with its first access's number\n"
    "      --vcd FILE           write the port lines to FILE as a Value Change Dump\n"
    "      --report FILE        write the run's summary, violations and exit code to\n"
    "                           FILE as JSON\n"
    "An output FILE of - is standard output (for one of them; the program's own\n"
    "messages then go to standard error); --record-from - reads standard input and\n"
    "takes the key from the terminal.\n"
    "\n"
    "      --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Exit status:\n"
    " 0  the program ended well (the device found or not found)\n"
    " 1  the program found the device and then lost it\n"
    " 2  a bad command line, a file that cannot be read or written, no memory\n"
    " 3  the program ended well but drove the device against its protocol\n"
    " 4  the DOS program did what the emulated PC does not serve\n"
    " 5  the DOS program ended with another code than 0 or 1 (on standard error)\n"
    " With --ppdev: COMMAND's own status, 3 for 0 with violations\n"
    " 128+N  stopped by signal N; the output files hold the run up to then\n";

enum class Kind : uint8_t {
  Flag,
  Number,
  Address,
  HexByte,
  HexWord,
  File,
  TimingModel,
  PortKindName
};

struct OptionRule {
  const char* name;
  Kind kind;
  const char* unit;  // what a number counts, in messages
  uint64_t min;
  uint64_t max;
  std::function<void(SimOptions&, uint64_t, const std::string&)> apply;
};

template <typename T>
std::function<void(SimOptions&, uint64_t, const std::string&)> number(T SimOptions::*field) {
  return [field](SimOptions& o, uint64_t value, const std::string&) {
    o.*field = static_cast<T>(value);
  };
}
std::function<void(SimOptions&, uint64_t, const std::string&)> text(
    std::string SimOptions::*field) {
  return [field](SimOptions& o, uint64_t, const std::string& value) { o.*field = value; };
}
std::function<void(SimOptions&, uint64_t, const std::string&)> flag(bool SimOptions::*field) {
  return [field](SimOptions& o, uint64_t, const std::string&) { o.*field = true; };
}

const std::vector<OptionRule>& optionTable() {
  static const std::vector<OptionRule> table = {
      {"--port", Kind::Address, "", 0, 0, number(&SimOptions::port)},
      {"--second-port", Kind::Address, "", 0, 0, number(&SimOptions::secondPort)},
      {"--no-device", Kind::Flag, "", 0, 0, flag(&SimOptions::noDevice)},
      {"--id", Kind::HexByte, "", 0, 0xFF, number(&SimOptions::identification)},
      {"--busy-stuck-from", Kind::Number, "commands and FM writes", 1, UINT32_MAX,
       number(&SimOptions::busyStuckFrom)},
      {"--never-block-ready", Kind::Flag, "", 0, 0, flag(&SimOptions::neverBlockReady)},
      {"--no-version-reply", Kind::Flag, "", 0, 0, flag(&SimOptions::noVersionReply)},
      {"--unplug-after", Kind::Number, "port accesses", 1, UINT64_MAX,
       number(&SimOptions::unplugAfter)},
      {"--slow", Kind::Number, "times", 1, 1000, number(&SimOptions::slowFactor)},
      {"--access-time-ns", Kind::Number, "nanoseconds", 1, 100000,
       number(&SimOptions::accessTimeNs)},
      {"--host-timing", Kind::TimingModel, "", 0, 0, number(&SimOptions::hostTiming)},
      {"--port-kind", Kind::PortKindName, "", 0, 0, number(&SimOptions::portKind)},
      {"--seed", Kind::Number, "", 0, UINT64_MAX, number(&SimOptions::seed)},
      {"--sample-rate-hz", Kind::Number, "hertz", 1000, 48000, number(&SimOptions::sampleRateHz)},
      {"--device-version", Kind::HexWord, "", 0, 0xFFFF, number(&SimOptions::deviceVersion)},
      {"--key-delay-ms", Kind::Number, "milliseconds", 0, 3600000, number(&SimOptions::keyDelayMs)},
      {"--key-time-limit-s", Kind::Number, "seconds", 1, 1000000000,
       number(&SimOptions::keyTimeLimitS)},
      {"--dos-time-limit-s", Kind::Number, "seconds", 1, 1000000,
       number(&SimOptions::dosTimeLimitS)},
      {"--wav", Kind::File, "", 0, 0, text(&SimOptions::wavPath)},
      {"--play", Kind::Flag, "", 0, 0, flag(&SimOptions::play)},
      {"--record-from", Kind::File, "", 0, 0, text(&SimOptions::recordFrom)},
      {"--trace", Kind::File, "", 0, 0, text(&SimOptions::tracePath)},
      {"--vcd", Kind::File, "", 0, 0, text(&SimOptions::vcdPath)},
      {"--dos-program", Kind::File, "", 0, 0, text(&SimOptions::dosProgram)},
      {"--ppdev", Kind::Flag, "", 0, 0, flag(&SimOptions::ppdev)},
      {"--report", Kind::File, "", 0, 0, text(&SimOptions::reportPath)},
      {"--trace-numbers", Kind::Flag, "", 0, 0, flag(&SimOptions::traceNumbers)},
  };
  return table;
}

// Digits only, in the base, with no sign and no overflow.
bool parseUnsigned(const std::string& text, int base, uint64_t& value) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit =
        base == 10 ? (c >= '0' && c <= '9') : isxdigit(static_cast<unsigned char>(c));
    if (!digit) return false;
  }
  errno = 0;
  char* end = nullptr;
  value = strtoull(text.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

std::string describe(const OptionRule& rule) {
  switch (rule.kind) {
    case Kind::Address:
      return "a base address in hexadecimal, 0001 to FFFD";
    case Kind::HexByte:
      return "a hexadecimal byte from 00 to FF";
    case Kind::HexWord:
      return "four hexadecimal digits, 0000 to FFFF";
    case Kind::TimingModel:
      return "exact, dos-pc, linux-ppdev, fast-card or slow-pc";
    case Kind::PortKindName:
      return "standard, readback or pcie";
    case Kind::Number:
      if (rule.unit[0] == '\0') return "a whole number";
      [[fallthrough]];
    default:
      return "from " + std::to_string(rule.min) + " to " + std::to_string(rule.max) + " " +
             rule.unit;
  }
}

// Empty when the value fits the option; else the refusal.
std::string checkValue(const OptionRule& rule, const std::string& value, uint64_t& number) {
  const std::string refused =
      std::string(rule.name) + " takes " + describe(rule) + ", not " + quotedWord(value);
  switch (rule.kind) {
    case Kind::Address: {
      uint16_t address = 0;
      if (!parsePortAddress(value.c_str(), address)) return refused;
      number = address;
      return "";
    }
    case Kind::HexByte:
    case Kind::HexWord:
      if (value.size() > (rule.kind == Kind::HexByte ? 2u : 4u) ||
          !parseUnsigned(value, 16, number) || number > rule.max) {
        return refused;
      }
      return "";
    case Kind::Number:
      if (!parseUnsigned(value, 10, number) || number < rule.min || number > rule.max)
        return refused;
      return "";
    case Kind::TimingModel: {
      HostTiming::Model model;
      if (!HostTiming::modelNamed(value.c_str(), model)) return refused;
      number = static_cast<uint64_t>(model);
      return "";
    }
    case Kind::PortKindName: {
      PortKind kind;
      if (!portKindNamed(value.c_str(), kind)) return refused;
      number = static_cast<uint64_t>(kind);
      return "";
    }
    default:
      if (value.empty()) return std::string(rule.name) + " takes a FILE, not an empty name";
      return "";
  }
}

// A file the run reads, by option.
struct NamedInput {
  const char* option;
  const std::string& path;
};

std::string checkCombination(const SimOptions& o) {
  if (o.noDevice && o.secondPort != 0) return "--second-port cannot go with --no-device";
  // Each device answers at its base address and the two after it.
  if (o.secondPort != 0 && o.secondPort + 3 > o.port && o.port + 3 > o.secondPort)
    return "--port and --second-port put devices on the same addresses";
  const std::vector<NamedOutput> outputs = outputsOf(o);
  const std::string refused = refuseOutputNames(outputs);
  if (!refused.empty()) return refused;
  for (const NamedOutput& output : outputs) {
    if (output.path.empty() || output.path == STANDARD_STREAM) continue;
    // The files the run reads: no output may overwrite them. One that is not there is no
    // file to overwrite: the run says it cannot read it.
    for (const NamedInput& input :
         {NamedInput{"--record-from", o.recordFrom}, NamedInput{"--dos-program", o.dosProgram}}) {
      if (!input.path.empty() && input.path != STANDARD_STREAM &&
          access(input.path.c_str(), F_OK) == 0 && sameFile(output.path, input.path))
        return std::string(output.option) + " would overwrite the " + input.option + " file, " +
               shownWord(output.path);
    }
  }
  return "";
}

}  // namespace

std::vector<NamedOutput> outputsOf(const SimOptions& o) {
  return {{"--wav", o.wavPath},
          {"--trace", o.tracePath},
          {"--vcd", o.vcdPath},
          {"--report", o.reportPath}};
}

bool writesToStandardOutput(const SimOptions& options) {
  return writesToStandardOutput(outputsOf(options));
}

ParseOutcome parseSimOptions(int argc, const char* const* argv, SimOptions& options,
                             std::string& refusal) {
  std::vector<std::string> filesGiven;
  for (int i = 1; i < argc; ++i) {
    OptionWord split = splitOptionWord(argv[i]);
    const std::string& word = split.name;
    std::string& value = split.value;
    const bool valueGiven = split.valueGiven;
    if (word == "--help" || word == "-h" || word == "--version") {
      if (valueGiven) {
        refusal = word + " takes no value";
        return ParseOutcome::Refused;
      }
      if (word == "--version") {
        printf("quavex-sim %s\n", SIM_VERSION);
      } else {
        fputs(HELP, stdout);
      }
      return ParseOutcome::Done;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : optionTable()) {
      if (word == candidate.name) rule = &candidate;
    }
    if (rule == nullptr) {
      refusal = unknownWordRefusal(word, "quavex-sim");
      return ParseOutcome::Refused;
    }
    if (rule->kind == Kind::Flag) {
      if (valueGiven) {
        refusal = word + " takes no value";
        return ParseOutcome::Refused;
      }
      rule->apply(options, 0, "");
      continue;
    }
    if (!valueGiven) {
      if (!nextWordIsValue(argc, argv, i)) {
        refusal = word + " needs " + (rule->kind == Kind::File ? "a FILE" : describe(*rule));
        if (i + 1 < argc) refusal += ", before " + shownWord(argv[i + 1]);
        return ParseOutcome::Refused;
      }
      value = argv[++i];
    }
    uint64_t number = 0;
    refusal = checkValue(*rule, value, number);
    if (!refusal.empty()) return ParseOutcome::Refused;
    // A second file for the same option would silently win over the first.
    if (rule->kind == Kind::File) {
      for (const std::string& given : filesGiven) {
        if (given == rule->name) {
          refusal = word + " is given twice";
          return ParseOutcome::Refused;
        }
      }
      filesGiven.push_back(rule->name);
    }
    rule->apply(options, number, value);
  }
  if (options.traceNumbers && options.tracePath.empty()) {
    refusal = "--trace-numbers needs --trace";
    return ParseOutcome::Refused;
  }
  refusal = checkCombination(options);
  return refusal.empty() ? ParseOutcome::Run : ParseOutcome::Refused;
}

const char* sim_exit::meaning(int exitCode) {
  switch (exitCode) {
    case 0:
      return "the program ended well";
    case DEVICE_LOST:
      return "the program found the device and then lost it";
    case USAGE_OR_FILE:
      return "a file could not be read or written";
    case VIOLATIONS:
      return "the program ended well but drove the device against its protocol";
    case DOS_PROGRAM_STOPPED:
      return "the DOS program did what the emulated PC does not serve";
    case DOS_PROGRAM_OTHER_CODE:
      return "the DOS program ended with a code other than 0 and 1";
    default:
      return exitCode > SIGNAL_BASE ? "stopped by a signal" : "";
  }
}
