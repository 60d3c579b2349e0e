// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-sim/sim_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "outputs/output_file.h"
#include "platform/posix/command_line.h"
#include "platform/posix/option_table.h"
#include "platform/posix/port_address.h"

// Turns quavex-sim's command line into a SimOptions, or into a one-line refusal. One table of
// rules serves both the reading and the help text; the effect of a setting's rule writes straight
// into the SimOptions the table was made for. parseSimOptions has the table read the arguments,
// and then checks what a single rule cannot see, such as two devices on overlapping addresses or
// an output that names an input file. The list of outputs is made in one place, for that check and
// for the test for standard output.
const char SIM_VERSION[] = QUAVEX_VERSION;

namespace {

constexpr char HELP_HEAD[] =
    "Usage: quavex-sim [OPTION]...\n"
    "  or:  quavex-sim --ppdev [OPTION]... -- COMMAND [ARG]...\n"
    "Runs the Quavex demonstration program, unchanged, on a software Quavex.\n"
    "Console, key press and messages are the program's own; at the end one summary\n"
    "line goes to standard error.\n"
    "\n";
// These codes are a promise to scripts that call the program, so a change to an exit status has to
// be made here by hand as well.
constexpr char HELP_TAIL[] =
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
// Where each option's help starts in --help.
constexpr size_t HELP_COLUMN = 27;

// The rule's effect: the value into a field of the options.
template <typename T>
OptionRule::Apply number(T& field) {
  // The cast narrows without a check, so the limits in the option's row must fit T:
  // --busy-stuck-from stops at UINT32_MAX because its field is a uint32_t. The field is held by
  // reference, so the options must outlive the rule.
  return [&field](uint64_t value, const std::string&) { field = static_cast<T>(value); };
}
// An option that takes text ignores the number and copies the string into the field.
OptionRule::Apply text(std::string& field) {
  return [&field](uint64_t, const std::string& value) { field = value; };
}
// A flag can only be switched on: giving it twice changes nothing, and no argument sets it back to
// false.
OptionRule::Apply flag(bool& field) {
  return [&field](uint64_t, const std::string&) { field = true; };
}

// Table rows carry a word's meaning as a uint64_t, so the model travels as its number and
// number(o.hostTiming) casts it back to the enum. An unknown name returns false and leaves
// `number` as it was.
bool timingModelNamed(const std::string& name, uint64_t& number) {
  HostTiming::Model model;
  if (!HostTiming::modelNamed(name.c_str(), model)) return false;
  number = static_cast<uint64_t>(model);
  return true;
}
// The inner call is no recursion: a PortKind does not bind to this function's uint64_t&, so the
// overload that takes a PortKind& is chosen.
bool portKindNamed(const std::string& name, uint64_t& number) {
  PortKind kind;
  if (!portKindNamed(name.c_str(), kind)) return false;
  number = static_cast<uint64_t>(kind);
  return true;
}

// quavex-sim's options, into `o`; --help and --version print and end the reading.
OptionTable simOptionTable(SimOptions& o) {
  // The effects hold references into `o`, so the table must not be used after `o` is gone. A field
  // is written only through its option's effect, which is why the defaults in SimOptions stay for
  // whatever is not given. With --id 5A, for example, the value 0x5A (90) is within the limit 0xFF
  // and replaces the -1 in `identification`.
  return OptionTable(
      "quavex-sim",
      {
          textRow("Where the devices sit:"),
          addressRule("--port", "ADDR",
                      "base address of the device, in hexadecimal (default\n"
                      "378); the program looks at 378, 278 and 3BC, or,\n"
                      "for another address (a card's: D010), only there",
                      number(o.port)),
          addressRule("--second-port", "ADDR", "a second device at another address",
                      number(o.secondPort)),
          flagRule("--no-device", "no device at all", flag(o.noDevice)),
          textRow("Faults:"),
          hexRule("--id", "BYTE", "a hexadecimal byte from 00 to FF", 0xFF,
                  "the byte the device answers a reset with (hex 00-FF;\n"
                  "the right one is 5A)",
                  number(o.identification)),
          numberRule("--busy-stuck-from", "N", "commands and FM writes", 1, UINT32_MAX,
                     "the busy bit sticks from the N-th command byte or FM\n"
                     "write on",
                     number(o.busyStuckFrom)),
          flagRule("--never-block-ready", "the device never reports ready for a sample block",
                   flag(o.neverBlockReady)),
          flagRule("--no-version-reply", "the device does not answer the version command",
                   flag(o.noVersionReply)),
          numberRule("--unplug-after", "N", "port accesses", 1, UINT64_MAX,
                     "unplug the device after N port accesses", number(o.unplugAfter)),
          numberRule("--slow", "N", "times", 1, 1000, "busy periods last N times as long (1-1000)",
                     number(o.slowFactor)),
          textRow("The device and the bus:"),
          numberRule("--access-time-ns", "NS", "nanoseconds", 1, 100000,
                     "time one port access takes (1-100000, default 1000)", number(o.accessTimeNs)),
          wordRule("--host-timing", "MODEL", "exact, dos-pc, linux-ppdev, fast-card or slow-pc",
                   timingModelNamed,
                   "how the host's accesses really fall: exact (default),\n"
                   "dos-pc (+-10 %, timer and keyboard interrupts),\n"
                   "linux-ppdev (a few us each, preempted up to 2 ms),\n"
                   "fast-card (0.3-0.5 us each) or slow-pc (3 times\n"
                   "as long)",
                   number(o.hostTiming)),
          wordRule("--port-kind", "KIND", "standard, readback or pcie", portKindNamed,
                   "the PC's port: standard (default), readback (its\n"
                   "control register reads back as written, bits 5-7\n"
                   "set) or pcie (a PCIe card's: bidirectional, status\n"
                   "bits 0-2 read 0)",
                   number(o.portKind)),
          numberRule("--seed", "N", "", 0, UINT64_MAX,
                     "the seed of the host timing's chance (default 1)", number(o.seed)),
          numberRule("--sample-rate-hz", "HZ", "hertz", 1000, 48000,
                     "the device's sample clock (1000-48000, default 8000)",
                     number(o.sampleRateHz)),
          hexRule("--device-version", "HHHH", "four hexadecimal digits, 0000 to FFFF", 0xFFFF,
                  "the two version bytes (hex, default 0110)", number(o.deviceVersion)),
          numberRule("--key-delay-ms", "MS", "milliseconds", 0, 3600000,
                     "device time the key wait takes (0-3600000, default\n"
                     "500); with --play it takes as long as the key does",
                     number(o.keyDelayMs)),
          numberRule("--key-time-limit-s", "S", "seconds", 1, 1000000000,
                     "the device time a DOS program's key waits may take\n"
                     "in all (default 3600, an hour); then the run ends",
                     number(o.keyTimeLimitS)),
          numberRule("--dos-time-limit-s", "S", "seconds", 1, 1000000,
                     "the processor time a DOS program may take without\n"
                     "ending (default 3); then the run ends",
                     number(o.dosTimeLimitS)),
          textRow("Sound:"),
          fileRule("--wav", "FILE", "write the run's sound to FILE (16-bit WAV, 48 kHz)",
                   text(o.wavPath)),
          flagRule("--play", "play the run through the sound card as it happens", flag(o.play)),
          fileRule("--record-from", "FILE",
                   "what the device records: a sound file, or mic for\n"
                   "the sound card's input (default: a warbling tone)",
                   text(o.recordFrom)),
          textRow("The program:"),
          fileRule("--dos-program", "FILE",
                   "run this DOS .COM program (QUAVEX.COM) on an emulated\n"
                   "PC instead of the built-in program",
                   text(o.dosProgram)),
          [&o] {
            // A row has to be a single expression, so this lambda is called on the spot to build a
            // plain flag and then adjust it.
            OptionRule rule = flagRule("--ppdev",
                                       "run COMMAND instead, with the device behind its\n"
                                       "parallel port, /dev/parport0 (ppdev)",
                                       flag(o.ppdev));
            // Only the argument text changes; the effect is still the flag's, and SimOptions keeps
            // no copy of the command itself.
            rule.argument = "-- COMMAND";
            return rule;
          }(),
          textRow("Traces:"),
          fileRule("--trace", "FILE", "write every port access to FILE", text(o.tracePath)),
          flagRule("--trace-numbers", "start each trace line with its first access's number",
                   flag(o.traceNumbers)),
          fileRule("--vcd", "FILE", "write the port lines to FILE as a Value Change Dump",
                   text(o.vcdPath)),
          fileRule("--report", "FILE",
                   "write the run's summary, violations and exit code to\n"
                   "FILE as JSON",
                   text(o.reportPath)),
          textRow("An output FILE of - is standard output (for one of them; the program's own"),
          textRow("messages then go to standard error); --record-from - reads standard input and"),
          textRow("takes the key from the terminal."),
          textRow(""),
          actionRule(
              "--help", "show this help and exit", true,
              [](uint64_t, const std::string&) { fputs(simHelp().c_str(), stdout); }, "-h"),
          actionRule("--version", "show the version and exit", true,
                     [](uint64_t, const std::string&) { printf("quavex-sim %s\n", SIM_VERSION); }),
      });
}

// A file the run reads, by option.
struct NamedInput {
  // The option's name as the refusal quotes it to the user.
  const char* option;
  // A reference to the options' own string, not a copy, so an entry must not outlive the
  // SimOptions it was made from.
  const std::string& path;
};

// Returns the first refusal that applies, or an empty string when the options go together. Two
// devices need bases at least three apart: with --port 378, a second port at 37A is refused (37A +
// 3 > 378 and 378 + 3 > 37A), while 37B passes because 37B > 37B is false. The sums are made in
// int, so a base near FFFF does not wrap round.
std::string checkCombination(const SimOptions& o) {
  if (o.noDevice && o.secondPort != 0) return "--second-port cannot go with --no-device";
  // Each device answers at its base address and the two after it.
  if (o.secondPort != 0 && o.secondPort + 3 > o.port && o.port + 3 > o.secondPort)
    return "--port and --second-port put devices on the same addresses";
  const std::vector<NamedOutput> outputs = outputsOf(o);
  // The output names are judged among themselves first; the loop below then compares each one with
  // the inputs.
  const std::string refused = refuseOutputNames(outputs);
  if (!refused.empty()) return refused;
  for (const NamedOutput& output : outputs) {
    // An empty path is an option that was not given, and the standard stream is not a named file
    // that could be overwritten.
    if (output.path.empty() || output.path == STANDARD_STREAM) continue;
    // The files the run reads: no output may overwrite them. One that is not there is no
    // file to overwrite: the run says it cannot read it.
    for (const NamedInput& input :
         {NamedInput{"--record-from", o.recordFrom}, NamedInput{"--dos-program", o.dosProgram}}) {
      // The cheap tests come first, and the files are compared only when the input exists. F_OK
      // asks for existence, not for permission to read, so an unreadable input is still protected.
      // With --wav a.wav --record-from a.wav and a.wav present, the refusal names both options and
      // then the output's path.
      if (!input.path.empty() && input.path != STANDARD_STREAM &&
          access(input.path.c_str(), F_OK) == 0 && sameFile(output.path, input.path))
        return std::string(output.option) + " would overwrite the " + input.option + " file, " +
               shownWord(output.path);
    }
  }
  // Empty means no objection; parseSimOptions decides between Run and Refused by this alone.
  return "";
}

}  // namespace

// All four outputs are listed even when their paths are empty, so callers must expect empty ones.
// A new output option needs its entry here, or neither the overwrite check nor the standard output
// test will see it.
std::vector<NamedOutput> outputsOf(const SimOptions& o) {
  return {{"--wav", o.wavPath},
          {"--trace", o.tracePath},
          {"--vcd", o.vcdPath},
          {"--report", o.reportPath}};
}

// Hands over to the overload that takes a list of outputs.
bool writesToStandardOutput(const SimOptions& options) {
  return writesToStandardOutput(outputsOf(options));
}

// The table needs some options to bind its effects to, and the scratch ones spare the caller's.
// The action of --help calls this while its own table is being read; the second table made here
// only supplies the text.
std::string simHelp() {
  SimOptions scratch;
  return simOptionTable(scratch).help(HELP_HEAD, HELP_TAIL, HELP_COLUMN);
}

// `options` should come in with its defaults, since options not given leave their fields alone.
// Effects write into it directly, so after Done or Refused it may be partly filled and should not
// be used for a run.
ParseOutcome parseSimOptions(int argc, const char* const* argv, SimOptions& options,
                             std::string& refusal) {
  switch (simOptionTable(options).read(argc, argv, refusal)) {
    // --help or --version has already printed, so the checks below are skipped: --trace-numbers
    // --help ends as Done, without a complaint about the missing --trace.
    case OptionTable::Outcome::Ended:
      return ParseOutcome::Done;
    case OptionTable::Outcome::Refused:
      return ParseOutcome::Refused;
    case OptionTable::Outcome::Read:
      break;
  }
  // This has to wait until the whole line is read, because --trace may come after --trace-numbers.
  if (options.traceNumbers && options.tracePath.empty()) {
    refusal = "--trace-numbers needs --trace";
    return ParseOutcome::Refused;
  }
  // Assigned whether or not there is an objection, so a Run outcome also clears any text the
  // caller's string held before.
  refusal = checkCombination(options);
  return refusal.empty() ? ParseOutcome::Run : ParseOutcome::Refused;
}
