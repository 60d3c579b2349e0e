// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-demo/demo_outputs.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "outputs/output_names.h"
#include "platform/posix/stop_signals.h"

namespace {
constexpr int EXIT_DEVICE_LOST = 1;
constexpr int EXIT_OUTPUT_FAILED = 2;  // as a bad command line, as quavex-sim has it
constexpr int EXIT_SIGNAL_BASE = 128;

// The end of a run in the words of --help.
const char* meaning(int exitCode, bool notDetected) {
  switch (exitCode) {
    case 0:
      return notDetected ? "the device was not found" : "the program ended well";
    case EXIT_DEVICE_LOST:
      return "the device was found and then stopped answering";
    default:
      return "an output could not be written";
  }
}

std::string stoppedBy(int signalNumber) {
  return std::string("stopped by SIG") + sigabbrev_np(signalNumber);
}

// A C string as JSON, or null.
std::string jsonOrNull(const char* text) {
  return text != nullptr ? jsonString(text) : "null";
}
}  // namespace

DemoOutputs::DemoOutputs(const DemoOptions& options, const ProbeList& probes,
                         PosixConsole& terminal)
    : options_(options), probes_(probes), terminal_(terminal) {}

DemoOutputs::~DemoOutputs() {
  // The writers write to the files: they go first.
  trace_.reset();
  for (std::unique_ptr<VcdWriter>& dump : dumps_) dump.reset();
  for (FILE*& file : dumpFiles_) {
    if (file != nullptr) fclose(file);
    file = nullptr;
  }
}

void DemoOutputs::openOutput(OutputFile& output, const std::string& path) {
  std::string why;
  if (path.empty() || output.open(path, why)) return;
  // A signal that interrupted an open (a FIFO nobody reads) is the stop, not the file's fault.
  if (!stopRequested()) {
    traceOut_.discard();
    vcdOut_.discard();
    reportOut_.discard();
    fprintf(stderr, "quavex-demo: cannot write %s: %s\n", outputName(path).c_str(), why.c_str());
    exit(EXIT_OUTPUT_FAILED);
  }
  stopRun();
}

void DemoOutputs::open() {
  openOutput(traceOut_, options_.tracePath);
  openOutput(vcdOut_, options_.vcdPath);
  openOutput(reportOut_, options_.reportPath);
  if (!options_.tracePath.empty())
    trace_ = std::make_unique<TraceFileWriter>(traceOut_.stream(), options_.traceNumbers);
  if (options_.vcdPath.empty()) return;
  const uint8_t count = probes_.count < protocol::STANDARD_PORT_COUNT
                            ? probes_.count
                            : static_cast<uint8_t>(protocol::STANDARD_PORT_COUNT);
  for (uint8_t i = 0; i < count; ++i) {
    dumpFiles_[i] = tmpfile();
    if (dumpFiles_[i] == nullptr) {
      const std::string why = strerror(errno);
      vcdOut_.discard();
      traceOut_.discard();
      reportOut_.discard();
      fprintf(stderr, "quavex-demo: cannot write %s: %s\n", outputName(options_.vcdPath).c_str(),
              why.c_str());
      exit(EXIT_OUTPUT_FAILED);
    }
    dumps_[i] =
        std::make_unique<VcdWriter>(dumpFiles_[i], probes_.ports[i].basePort, "quavex-demo");
  }
}

PortIo& DemoOutputs::record(ParallelPortIo& ports) {
  // Told to stop while the library looked the ports over (a claim that waits).
  checkStop();
  ports_ = &ports;
  recording_ = std::make_unique<RecordingPortIo>(ports, *this);
  if (trace_) recording_->addObserver(*trace_);
  for (std::unique_ptr<VcdWriter>& dump : dumps_) {
    if (dump) recording_->addObserver(*dump);
  }
  return *recording_;
}

void DemoOutputs::checkStop() {
  if (stopRequested()) stopRun();
}

void DemoOutputs::writeText(const char* message) {
  checkStop();
  terminal_.writeText(message);
}

void DemoOutputs::teletype(char character) {
  checkStop();
  terminal_.teletype(character);
}

void DemoOutputs::waitKey() {
  checkStop();
  terminal_.waitKey();
  checkStop();
}

void DemoOutputs::exitProgram(uint8_t exitCode) {
  checkStop();
  int code = exitCode;
  std::string why = meaning(code, notDetected_);
  if (notDetected_ && code == 0 && !portFound()) why += ": this PC showed no parallel port";
  if (!finishOutputs()) {
    code = EXIT_OUTPUT_FAILED;
    why = failure_;
  }
  if (terminal_.outputError() != 0 && code == 0) {
    code = PosixConsole::OUTPUT_FAILED_EXIT;
    why = std::string("cannot write standard output: ") + strerror(terminal_.outputError());
  }
  if (!writeReport(code, why, 0)) code = EXIT_OUTPUT_FAILED;
  terminal_.exitProgram(static_cast<uint8_t>(code));
}

void DemoOutputs::stopRun() {
  const int signalNumber = stopSignal();
  const int code = EXIT_SIGNAL_BASE + signalNumber;
  const bool written = finishOutputs();
  // What holds the run: every output, the others than the one that failed, or none.
  int asked = 0, finished = 0;
  for (const OutputFile* output : {&traceOut_, &vcdOut_}) {
    asked += output->path().empty() ? 0 : 1;
    finished += output->written() ? 1 : 0;
  }
  std::string why = stoppedBy(signalNumber);
  if (finished != 0)
    why += finished == asked ? "; the output files hold the run up to here"
                             : "; the other output files hold the run up to here";
  startErrorLine();
  fprintf(stderr, "quavex-demo: %s\n", why.c_str());
  writeReport(code, written ? why : stoppedBy(signalNumber) + "; " + failure_, signalNumber);
  terminal_.restoreTerminal();
  // The code tells the signal even when an output failed (its own line says so).
  exit(code);
}

uint16_t DemoOutputs::portShown() const {
  if (notDetected_ && ports_ != nullptr) {
    for (uint8_t i = 0; i < probes_.count; ++i) {
      if (ports_->portAt(probes_.ports[i].basePort).name != nullptr)
        return probes_.ports[i].basePort;
    }
  } else if (recording_ && recording_->accessCount() > 0) {
    const uint16_t address = recording_->lastAccess().port;
    for (uint8_t i = 0; i < probes_.count; ++i) {
      const uint16_t base = probes_.ports[i].basePort;
      if (address >= base && address - base < port_lines::REGISTER_COUNT) return base;
    }
  }
  return probes_.ports[0].basePort;
}

bool DemoOutputs::copyShownDump(std::string& why) {
  const uint16_t shown = portShown();
  FILE* out = vcdOut_.stream();
  for (uint8_t i = 0; i < protocol::STANDARD_PORT_COUNT; ++i) {
    if (!dumps_[i]) continue;
    dumps_[i]->finish();
    if (probes_.ports[i].basePort != shown) continue;
    if (fflush(dumpFiles_[i]) != 0 || ferror(dumpFiles_[i])) {
      why = strerror(errno != 0 ? errno : EIO);
      return false;
    }
    rewind(dumpFiles_[i]);
    static char piece[1 << 16];
    size_t count = 0;
    while ((count = fread(piece, 1, sizeof piece, dumpFiles_[i])) > 0) fwrite(piece, 1, count, out);
    if (ferror(dumpFiles_[i])) {
      why = strerror(errno != 0 ? errno : EIO);
      return false;
    }
  }
  return true;
}

bool DemoOutputs::finishOutputs() {
  if (outputsFinished_) return outputsWritten_;
  outputsFinished_ = true;
  bool written = true;
  if (trace_) trace_->finish();
  std::string dumpError;
  if (!options_.vcdPath.empty() && !copyShownDump(dumpError)) {
    written = report(vcdOut_, dumpError);
    vcdOut_.discard();
  }
  for (OutputFile* output : {&traceOut_, &vcdOut_}) {
    if (output->path().empty() || (output == &vcdOut_ && !dumpError.empty())) continue;
    std::string why;
    if (!output->commit(why)) written = report(*output, why);
  }
  outputsWritten_ = written;
  return written;
}

bool DemoOutputs::writeReport(int exitCode, const std::string& reason, int signalNumber) {
  if (options_.reportPath.empty()) return true;
  FILE* file = reportOut_.stream();
  fprintf(file, "{\n  \"program\": \"quavex-demo\",\n  \"version\": %s,\n",
          jsonString(QUAVEX_VERSION).c_str());
  fprintf(file, "  \"exit_code\": %d,\n  \"exit_reason\": %s,\n", exitCode,
          jsonString(reason).c_str());
  if (signalNumber != 0) {
    fprintf(file, "  \"stopped_by\": \"SIG%s\",\n", sigabbrev_np(signalNumber));
  } else {
    fputs("  \"stopped_by\": null,\n", file);
  }
  const uint16_t base = portShown();
  const ParallelPortIo::PortUse use = ports_ != nullptr
                                          ? ports_->portAt(base)
                                          : ParallelPortIo::PortUse{nullptr, nullptr, false, false};
  // A port the kernel does not list and the run could not open is none: the library names the
  // standard addresses whether or not a port is there.
  if (!portFound()) {
    fputs("  \"port\": null,\n", file);
  } else {
    fprintf(file,
            "  \"port\": {\n    \"base_address\": \"%03Xh\",\n    \"name\": %s,\n    \"node\": "
            "%s,\n    \"kernel_listed\": %s,\n    \"opened\": %s\n  },\n",
            base, jsonOrNull(use.name).c_str(), jsonOrNull(use.node).c_str(),
            use.kernelListed ? "true" : "false", use.opened ? "true" : "false");
  }
  const uint64_t accesses = recording_ ? recording_->accessCount() : 0;
  fprintf(file, "  \"port_accesses\": %llu,\n  \"run_time_s\": %.9f,\n",
          static_cast<unsigned long long>(accesses),
          recording_ ? static_cast<double>(recording_->nowNs()) / 1e9 : 0.0);
  // Where the program gave up: on a device that stopped answering, and on finding none.
  const bool gaveUp = signalNumber == 0 && (exitCode == EXIT_DEVICE_LOST || notDetected_);
  if (gaveUp && accesses > 0) {
    char access[MAX_TRACE_LINE_BYTES];
    const size_t length = formatTraceLine({recording_->lastAccess(), 1}, access);
    fprintf(file,
            "  \"gave_up\": {\n    \"access\": %llu,\n    \"time_ns\": %llu,\n"
            "    \"port_access\": %s,\n    \"trace_line\": ",
            static_cast<unsigned long long>(accesses),
            static_cast<unsigned long long>(recording_->lastAccessNs()),
            jsonString(std::string(access, length - 1)).c_str());
    if (trace_) {
      fprintf(file, "%llu\n  },\n", static_cast<unsigned long long>(trace_->lineOfLastAccess()));
    } else {
      fputs("null\n  },\n", file);
    }
  } else {
    fputs("  \"gave_up\": null,\n", file);
  }
  fputs("  \"outputs\": {", file);
  bool first = true;
  for (const NamedOutput& output : outputsOf(options_)) {
    const OutputFile* written = &output.path == &options_.tracePath ? &traceOut_
                                : &output.path == &options_.vcdPath ? &vcdOut_
                                                                    : nullptr;
    if (written == nullptr || !written->written()) continue;
    fprintf(file, "%s\n    %s: %s", first ? "" : ",", jsonString(output.option + 2).c_str(),
            jsonString(output.path).c_str());
    first = false;
  }
  fputs(first ? "}\n}\n" : "\n  }\n}\n", file);
  std::string why;
  return reportOut_.commit(why) || report(reportOut_, why);
}

void DemoOutputs::startErrorLine() {
  if (terminal_.screenMidLine()) terminal_.teletype('\n');
}

bool DemoOutputs::report(const OutputFile& output, const std::string& why) {
  startErrorLine();
  const std::string line = "cannot write " + outputName(output.path()) + ": " + why;
  fprintf(stderr, "quavex-demo: %s\n", line.c_str());
  if (failure_.empty()) failure_ = line;
  return false;
}

bool DemoOutputs::portFound() const {
  if (ports_ == nullptr) return false;
  const ParallelPortIo::PortUse use = ports_->portAt(portShown());
  return use.kernelListed || use.opened;
}
