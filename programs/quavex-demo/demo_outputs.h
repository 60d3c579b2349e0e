// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "app/demo_program.h"
#include "core/console.h"
#include "outputs/run_outputs.h"
#include "platform/linux/parallel_port_io.h"
#include "platform/posix/posix_console.h"
#include "programs/quavex-demo/demo_options.h"
#include "programs/quavex-demo/recording_port_io.h"
#include "traces/trace_file.h"

// What quavex-demo writes of a run on a real port when asked (--trace, --vcd, --report), under
// quavex-sim's rules for its outputs: each put in place only when finished, a failure one line
// naming the file with exit code 2, and a stop signal (see stop_signals.h) ending the run with
// every output finished up to there and exit code 128 + the signal.
//
// It is the program's console, around the terminal: the end of the run goes through it, and a
// stop is looked for at each console call and before each port access.
//
// The dump shows the lines of one port: the one the device answered at; with no answer, the
// first probed port the library knows; with the run stopped, the port in use. Every probed port
// is dumped to an unnamed file of its own while the run goes on, and the one shown is copied
// into the output at the end.
class DemoOutputs final : public Console, public RecordingPortIo::Stopper, RunOutputs::Program {
 public:
  DemoOutputs(const DemoOptions& options, const ProbeList& probes, PosixConsole& terminal);
  ~DemoOutputs();
  DemoOutputs(const DemoOutputs&) = delete;
  DemoOutputs& operator=(const DemoOutputs&) = delete;

  // Opens every output before any port is touched; on a failure, one line and exit code 2,
  // and nothing is left of the others.
  void open();
  // The ports the program is to drive, recorded.
  PortIo& record(ParallelPortIo& ports);
  // Detection found no device.
  void noteNotDetected() { notDetected_ = true; }

  void writeText(const char* message) override;
  void teletype(char character) override;
  void waitKey() override;
  [[noreturn]] void exitProgram(uint8_t exitCode) override;
  [[noreturn]] void stopRun() override;

  // An end the run did not choose (see RunOutputs::endByFault).
  [[noreturn]] void endByFault(const std::string& line) { outputs_.endByFault(line); }
  bool endChosen() const { return outputs_.endChosen(); }

 private:
  void checkStop();
  uint16_t portShown() const;
  // Whether the port shown is one: listed by the kernel, or opened for the run.
  bool portFound() const;
  bool copyShownDump(std::string& why);

  bool finishWriters(RunOutputs& outputs) override;
  void dropWriters() override;
  std::string meaning(int exitCode) const override;
  void reportFields(JsonReport& report, int exitCode, int stopSignal) override;

  const DemoOptions& options_;
  const ProbeList& probes_;
  PosixConsole& terminal_;
  ParallelPortIo* ports_ = nullptr;
  std::unique_ptr<RecordingPortIo> recording_;
  RunOutputs outputs_;
  // One dump for each probed port, each in its unnamed file.
  FILE* dumpFiles_[protocol::STANDARD_PORT_COUNT] = {};
  std::unique_ptr<VcdWriter> dumps_[protocol::STANDARD_PORT_COUNT];
  std::unique_ptr<TraceFileWriter> trace_;
  bool notDetected_ = false;
};
