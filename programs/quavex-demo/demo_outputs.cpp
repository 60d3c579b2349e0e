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
// A C string as JSON, or null.
std::string jsonOrNull(const char* text) {
  return text != nullptr ? jsonString(text) : "null";
}
}  // namespace

// The options, probes and terminal are kept as references, so they must outlive this object.
// Passing *this makes outputs_ call back finishWriters, dropWriters, meaning and reportFields when
// the run ends.
DemoOutputs::DemoOutputs(const DemoOptions& options, const ProbeList& probes,
                         PosixConsole& terminal)
    : options_(options),
      probes_(probes),
      terminal_(terminal),
      outputs_("quavex-demo", QUAVEX_VERSION, outputsOf(options), *this) {
  outputs_.useTerminal(terminal);
}

DemoOutputs::~DemoOutputs() {
  dropWriters();
}

// The writers write to the files: they go first.
void DemoOutputs::dropWriters() {
  // Each pointer is emptied once dealt with, so a second call, such as the destructor's after one
  // from outputs_, finds nothing left to do.
  trace_.reset();
  for (std::unique_ptr<VcdWriter>& dump : dumps_) dump.reset();
  for (FILE*& file : dumpFiles_) {
    if (file != nullptr) fclose(file);
    file = nullptr;
  }
}

void DemoOutputs::open() {
  // The report first: however the setting up ends, it is there to say why.
  outputs_.open("--report");
  // trace_ stays empty when no trace was asked for; record, finishWriters and reportFields all go
  // by that.
  if (OutputFile* file = outputs_.open("--trace"))
    trace_ = std::make_unique<TraceFileWriter>(file->stream(), options_.traceNumbers);
  if (outputs_.open("--vcd") == nullptr) return;
  // The dump arrays have STANDARD_PORT_COUNT slots, so a longer probe list is cut to that. Slots
  // past a shorter list stay null, and the loops over them skip those.
  const uint8_t count = probes_.count < protocol::STANDARD_PORT_COUNT
                            ? probes_.count
                            : static_cast<uint8_t>(protocol::STANDARD_PORT_COUNT);
  for (uint8_t i = 0; i < count; ++i) {
    dumpFiles_[i] = tmpfile();
    if (dumpFiles_[i] == nullptr) {
      // The line names the output the user asked for, as the unnamed file means nothing to them.
      // end() does not return, so the writer below gets an open file.
      outputs_.end(RunEnding::notSetUp("cannot write " + outputName(options_.vcdPath) + ": " +
                                       strerror(errno)));
    }
    dumps_[i] =
        std::make_unique<VcdWriter>(dumpFiles_[i], probes_.ports[i].basePort, "quavex-demo");
  }
}

PortIo& DemoOutputs::record(ParallelPortIo& ports) {
  // Told to stop while the library looked the ports over (a claim that waits).
  checkStop();
  // Until this is set, portFound() is false, so a run stopped just above reports its port as null.
  ports_ = &ports;
  recording_ = std::make_unique<RecordingPortIo>(ports, *this);
  // Only the writers that open() has already made are attached, so open() must come first. Each
  // dump is told the accesses to all ports; its base address ties it to one.
  if (trace_) recording_->addObserver(*trace_);
  for (std::unique_ptr<VcdWriter>& dump : dumps_) {
    if (dump) recording_->addObserver(*dump);
  }
  return *recording_;
}

void DemoOutputs::checkStop() {
  if (stopRequested()) stopRun();
}

void DemoOutputs::stopRun() {
  // With SIGTERM, which is 15, the exit code is 143.
  outputs_.end(RunEnding::stopped(stopSignal()));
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
  // The first check keeps a stop that has already come from waiting for a key. The second catches
  // a stop during the wait, which main lets stopRequested cut short.
  checkStop();
  terminal_.waitKey();
  checkStop();
}

void DemoOutputs::exitProgram(uint8_t exitCode) {
  // A stop that came before the program's own end wins: the run then ends as stopped, not with
  // exitCode.
  checkStop();
  outputs_.end(RunEnding::programEnded(exitCode));
}

// The end of a run in the words of --help.
std::string DemoOutputs::meaning(int exitCode) const {
  switch (exitCode) {
    case 0:
      // Exit code 0 also covers a run that found no device, so the flag set by noteNotDetected()
      // tells the two apart.
      if (!notDetected_) return "the program ended well";
      return portFound() ? "the device was not found"
                         : "the device was not found: this PC showed no parallel port";
    case run_exit::DEVICE_LOST:
      return "the device was found and then stopped answering";
    default:
      return "an output could not be written";
  }
}

uint16_t DemoOutputs::portShown() const {
  if (notDetected_ && ports_ != nullptr) {
    for (uint8_t i = 0; i < probes_.count; ++i) {
      // A null name means the library does not know the port, so the first probed port with a name
      // is taken.
      if (ports_->portAt(probes_.ports[i].basePort).name != nullptr)
        return probes_.ports[i].basePort;
    }
  } else if (recording_ && recording_->accessCount() > 0) {
    const uint16_t address = recording_->lastAccess().port;
    for (uint8_t i = 0; i < probes_.count; ++i) {
      const uint16_t base = probes_.ports[i].basePort;
      // A last access at 379h is 1 past base 378h, so that port is shown. The first test keeps out
      // a base above the address, where the difference would be negative.
      if (address >= base && address - base < port_lines::REGISTER_COUNT) return base;
    }
  }
  // Reached with no access yet, or with no port matching above; the probe list must hold at least
  // one port.
  return probes_.ports[0].basePort;
}

bool DemoOutputs::copyShownDump(std::string& why) {
  const uint16_t shown = portShown();
  FILE* out = outputs_.file("--vcd")->stream();
  for (uint8_t i = 0; i < protocol::STANDARD_PORT_COUNT; ++i) {
    if (!dumps_[i]) continue;
    dumps_[i]->finish();
    if (probes_.ports[i].basePort != shown) continue;
    // The stream turns from writing to reading here, which needs a flush first. An earlier write
    // error must be looked for now, as rewind clears it.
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

bool DemoOutputs::finishWriters(RunOutputs& outputs) {
  if (trace_) trace_->finish();
  std::string dumpError;
  // The order matters: copyShownDump uses the --vcd file without testing it, so it runs only when
  // there is one.
  if (outputs.file("--vcd") == nullptr || copyShownDump(dumpError)) return true;
  outputs.sayCannotWrite("--vcd", dumpError);
  outputs.giveUp("--vcd");
  return false;
}

void DemoOutputs::reportFields(JsonReport& report, int exitCode, int stopSignal) {
  const uint16_t base = portShown();
  // A run that ended before record() has no ports to ask, so the use is empty.
  const ParallelPortIo::PortUse use = ports_ != nullptr
                                          ? ports_->portAt(base)
                                          : ParallelPortIo::PortUse{nullptr, nullptr, false, false};
  // A port the kernel does not list and the run could not open is none: the library names the
  // standard addresses whether or not a port is there.
  if (!portFound()) {
    report.field("port", "null");
  } else {
    report.field("port", formatted("{\n    \"base_address\": \"%03Xh\",\n", base) +
                             "    \"name\": " + jsonOrNull(use.name) +
                             ",\n    \"node\": " + jsonOrNull(use.node) +
                             ",\n    \"kernel_listed\": " + (use.kernelListed ? "true" : "false") +
                             ",\n    \"opened\": " + (use.opened ? "true" : "false") + "\n  }");
  }
  const uint64_t accesses = recording_ ? recording_->accessCount() : 0;
  report.field("port_accesses", std::to_string(accesses));
  // With a trace and no dump, this nowNs() is also what fixes the last access's time, so time_ns
  // below then equals the run time.
  report.field(
      "run_time_s",
      formatted("%.9f", recording_ ? static_cast<double>(recording_->nowNs()) / 1e9 : 0.0));
  // Where the program gave up: on a device that stopped answering, and on finding none.
  const bool gaveUp = stopSignal == 0 && (exitCode == run_exit::DEVICE_LOST || notDetected_);
  // Without an access, lastAccess() would be only its starting value, so nothing is reported of
  // it.
  if (gaveUp && accesses > 0) {
    char access[MAX_TRACE_LINE_BYTES];
    const size_t length = formatTraceLine({recording_->lastAccess(), 1}, access);
    report.field("gave_up",
                 "{\n    \"access\": " + std::to_string(accesses) +
                     ",\n    \"time_ns\": " + std::to_string(recording_->lastAccessNs()) +
                     ",\n    \"port_access\": " + jsonString(std::string(access, length - 1)) +
                     ",\n    \"trace_line\": " +
                     (trace_ ? std::to_string(trace_->lineOfLastAccess()) : "null") + "\n  }");
  } else {
    report.field("gave_up", "null");
  }
}

bool DemoOutputs::portFound() const {
  if (ports_ == nullptr) return false;
  const ParallelPortIo::PortUse use = ports_->portAt(portShown());
  return use.kernelListed || use.opened;
}
