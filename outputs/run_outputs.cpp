// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputs/run_outputs.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <system_error>

#include "platform/posix/command_line.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/stop_signals.h"

// Carries a run's outputs from their opening to the exit of the process. Outputs are looked up by
// option, and each is settled once, by the program or by finish(), with the report held back until
// the exit code is known. The ends a run chooses go through end(), which calls the owner's hooks
// in a fixed order around finish() and writeReport(). Ends it does not choose reach endByFault()
// through the handlers that catchUnchosenEnds() installs; the flag writeReport() sets tells the
// two apart when the process exits.
std::string stoppedBy(int signalNumber) {
  return std::string("stopped by SIG") + sigabbrev_np(signalNumber);
}

RunOutputs::RunOutputs(const char* program, const char* version,
                       const std::vector<NamedOutput>& named, Program& owner)
    : program_(program), version_(version), owner_(owner) {
  for (const NamedOutput& output : named) {
    outputs_.push_back(std::make_unique<Output>());
    outputs_.back()->option = output.option;
    outputs_.back()->name = output.path;
  }
}

RunOutputs::Output* RunOutputs::find(const char* option) {
  for (std::unique_ptr<Output>& output : outputs_) {
    if (strcmp(output->option, option) == 0) return output.get();
  }
  return nullptr;
}

// A failed open does not come back to the caller: end() exits the process. A null result therefore
// means an unknown option or an empty name, not an error.
OutputFile* RunOutputs::open(const char* option, const std::string* name) {
  Output* output = find(option);
  if (output == nullptr) return nullptr;
  if (name != nullptr) output->name = *name;
  if (output->name.empty()) return nullptr;
  std::string why;
  if (!output->file.open(output->name, why))
    end(RunEnding::notSetUp("cannot write " + outputName(output->name) + ": " + why));
  return &output->file;
}

// An output's path is empty until its open succeeds, so one that was asked for but not opened
// gives null too.
OutputFile* RunOutputs::file(const char* option) {
  Output* output = find(option);
  return output != nullptr && !output->file.path().empty() ? &output->file : nullptr;
}

// Settled is set before the attempt, so a commit that fails is not tried again by finish(). The
// caller has to report that failure, since a second call returns true.
bool RunOutputs::commit(const char* option, std::string& why) {
  Output* output = find(option);
  if (output == nullptr || output->settled) return true;
  output->settled = true;
  return output->file.commit(why);
}

void RunOutputs::giveUp(const char* option) {
  Output* output = find(option);
  if (output == nullptr) return;
  output->settled = true;
  output->file.discard();
}

void RunOutputs::say(const std::string& line) const {
  if (terminal_ != nullptr && terminal_->screenMidLine()) terminal_->teletype('\n');
  printMessage(program_, line);
}

bool RunOutputs::fail(const std::string& line) {
  say(line);
  if (failure_.empty()) failure_ = line;
  return false;
}

bool RunOutputs::sayCannotWrite(const char* option, const std::string& why) {
  const Output* output = find(option);
  return fail("cannot write " + outputName(output != nullptr ? output->file.path() : option) +
              ": " + why);
}

bool RunOutputs::finish() {
  // The flag is set before the writers run, as they are handed this object: a call from there back
  // into finish() returns at once instead of starting over.
  if (finished_) return written_;
  finished_ = true;
  bool written = owner_.finishWriters(*this);
  for (std::unique_ptr<Output>& output : outputs_) {
    if (output->settled || output->file.path().empty() || strcmp(output->option, "--report") == 0)
      continue;
    std::string why;
    if (!commit(output->option, why)) {
      // A failure does not stop the loop; the outputs after it are still put in place.
      written = sayCannotWrite(output->option, why);
    } else if (output->file.placedAt() != output->file.path()) {
      say(outputName(output->file.path()) +
          " was written where its folder was moved during the run: " +
          shownWord(output->file.placedAt()));
    }
  }
  written_ = written;
  return written;
}

void RunOutputs::endByFault(const std::string& line) {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) pause();  // the first end exits
  }
  for (std::unique_ptr<Output>& output : outputs_) {
    // Abandoned rather than discarded, since another thread may be writing to the file at this
    // moment. The report is spared, as it is still to be written.
    if (strcmp(output->option, "--report") != 0) output->file.abandon();
  }
  say(line);
  // A report already begun cannot be started afresh in the same stream, so it is dropped and the
  // line on standard error has to do.
  if (reportBegun_) {
    if (Output* report = find("--report")) report->file.abandon();
  } else {
    writeReport(run_exit::USAGE_OR_FILE, line, 0);
  }
  if (terminal_ != nullptr) terminal_->restoreTerminal();
  // Unlike exit(), this runs no exit handlers or static destructors, which could wait on other
  // threads or come back here.
  _exit(run_exit::USAGE_OR_FILE);
}

namespace {
// The memory an end out of memory has to work with: given back before the report is written.
void* memoryForTheEnd = nullptr;
constexpr size_t MEMORY_FOR_THE_END_BYTES = 1 << 20;
// Kept at namespace scope because the handlers below are plain functions, which can capture
// nothing.
void (*unchosenEnd)(const std::string& line) = nullptr;
bool (*endWasChosen)() = nullptr;
}  // namespace

std::string exceptionLine(const std::exception* caught) {
  if (caught == nullptr) return "an unknown error";
  // The particular types are tested before the general wording, which any other exception gets.
  if (dynamic_cast<const std::bad_alloc*>(caught) != nullptr) return "out of memory";
  if (dynamic_cast<const std::system_error*>(caught) != nullptr)
    return std::string("out of a resource of the system (") + caught->what() + ")";
  return std::string("an internal error: ") + caught->what();
}

void catchUnchosenEnds(void (*end)(const std::string& line), bool (*chosen)()) {
  unchosenEnd = end;
  endWasChosen = chosen;
  if (memoryForTheEnd == nullptr) memoryForTheEnd = malloc(MEMORY_FOR_THE_END_BYTES);
  std::set_new_handler([] {
    // Given back first, because making the line and writing the report allocate memory themselves.
    free(memoryForTheEnd);
    memoryForTheEnd = nullptr;
    unchosenEnd("out of memory");
  });
  std::set_terminate([] {
    // This wording stands when terminate came without an exception, or with one not derived from
    // std::exception.
    std::string line = exceptionLine(nullptr);
    try {
      // Rethrowing is how the type of the current exception is found again; the catch clauses then
      // sort it.
      if (const std::exception_ptr current = std::current_exception())
        std::rethrow_exception(current);
    } catch (const std::exception& caught) {
      line = exceptionLine(&caught);
    } catch (...) {
    }
    unchosenEnd(line);
    abort();  // not reached: the end exits
  });
  // Exit handlers add up, so this one is registered once; a later call only replaces the two
  // pointers it reads.
  static bool atExitSet = false;
  if (chosen != nullptr && !atExitSet) {
    atExitSet = true;
    atexit([] {
      if (endWasChosen != nullptr && !endWasChosen())
        unchosenEnd("a library ended the process before the run did (its own line says why)");
    });
  }
}

std::string RunOutputs::outputsBlock() const {
  // The others that were written whole, by option without its dashes, under the names written.
  std::string block = "{";
  bool first = true;
  for (const std::unique_ptr<Output>& output : outputs_) {
    if (!output->file.written() || strcmp(output->option, "--report") == 0) continue;
    // The option's two dashes are skipped: "--trace" is listed as "trace".
    block += std::string(first ? "" : ",") + "\n    " + jsonString(output->option + 2) + ": " +
             jsonName(output->file.placedAt());
    first = false;
  }
  return block + (first ? "}" : "\n  }");
}

bool RunOutputs::writeReport(int exitCode, const std::string& reason, int signalNumber) {
  // Set even when no report was asked for, since the exit handler relies on it to know the run's
  // own exit from a library's.
  endChosen_ = true;
  Output* report = find("--report");
  if (report == nullptr || report->name.empty()) return true;
  FILE* file = report->file.stream();
  if (file == nullptr) return false;  // not opened: its own line said why
  reportBegun_ = true;
  JsonReport json(file);
  writeReportHead(json, program_, version_, exitCode, reason, signalNumber);
  owner_.reportFields(json, exitCode, signalNumber);
  json.field("outputs", outputsBlock());
  owner_.reportFieldsAfterOutputs(json);
  json.close();
  std::string why;
  return report->file.commit(why) || sayCannotWrite("--report", why);
}

// A stop's words, once the outputs are finished: whether they hold the run up to here.
std::string RunOutputs::stoppedReason(int signalNumber) const {
  // With three files opened and two written whole, the words are "the other output files"; with
  // three of three, "the output files"; with none, the stop alone is named.
  int asked = 0, written = 0;
  for (const std::unique_ptr<Output>& output : outputs_) {
    if (strcmp(output->option, "--report") == 0) continue;
    asked += output->file.path().empty() ? 0 : 1;
    written += output->file.written() ? 1 : 0;
  }
  const std::string stop = stoppedBy(signalNumber);
  if (written == 0) return stop;
  return stop + (written == asked ? "; the output files hold the run up to here"
                                  : "; the other output files hold the run up to here");
}

void RunOutputs::end(RunEnding ending) {
  if (ending.way == RunEnding::Way::NotSetUp) {
    // The run never began: every file is left as it was, and one line says why (no summary of
    // a run that did not take place); the report, when asked, says it too. A signal that
    // interrupted the setting up (an open of a FIFO nobody opens) is the stop, not the file's
    // fault.
    const int signalNumber = stopSignal();
    if (signalNumber != 0) {
      ending.reason = stoppedBy(signalNumber) + " before the run began";
      // SIGINT, signal 2, gives 130.
      ending.exitCode = run_exit::SIGNAL_BASE + signalNumber;
    }
    owner_.dropWriters();
    for (std::unique_ptr<Output>& output : outputs_) {
      if (strcmp(output->option, "--report") != 0) output->file.discard();
    }
    say(ending.reason);
    writeReport(ending.exitCode, ending.reason, signalNumber);
    if (terminal_ != nullptr) terminal_->restoreTerminal();
    exit(ending.exitCode);
  }
  // Has to come before finish(), after which the files take nothing more.
  if (ending.way != RunEnding::Way::ProgramEnded) owner_.catchUp();
  const bool written = finish();
  if (ending.way == RunEnding::Way::ProgramEnded) {
    owner_.outputsFinished();
    // Told to stop while the last of it played out: the files hold what was made.
    if (stopRequested()) ending = RunEnding::stopped(stopSignal());
  }
  owner_.summarise();
  // Worked out only now, because a stop during the play-out above has turned a program's end into
  // a stopped one.
  const bool programEnded = ending.way == RunEnding::Way::ProgramEnded;
  const bool stopped = ending.way == RunEnding::Way::Stopped;
  // An output that failed makes the code 2; a stop keeps its own, which tells the signal.
  const int failedCode = stopped ? ending.exitCode : run_exit::USAGE_OR_FILE;
  int code = ending.exitCode;
  std::string reason;
  if (programEnded) {
    // The order sets which cause wins: the program's own code first, then a failed output over it,
    // then a standard output error, which counts only while the code is still 0.
    owner_.settleProgramEnd(ending);
    code = ending.exitCode;
    reason = ending.reason;
    if (!written) {
      code = failedCode;
      reason = failure_;
    }
    if (terminal_ != nullptr && terminal_->outputError() != 0 && code == 0) {
      code = PosixConsole::OUTPUT_FAILED_EXIT;
      reason = std::string("cannot write standard output: ") + strerror(terminal_->outputError());
    }
    if (reason.empty()) reason = owner_.meaning(code);
  } else {
    if (stopped) ending.reason = stoppedReason(ending.stopSignal);
    say(ending.reason);
    reason = ending.reason;
    if (!written) {
      code = failedCode;
      reason = stopped ? stoppedBy(ending.stopSignal) + "; " + failure_ : failure_;
    }
  }
  // A program's end is reported with no signal, even if one has arrived since the check above.
  const int signalNumber = programEnded ? 0 : stopSignal();
  // The report is the last output that can fail, so its failure can change only the exit code; a
  // stopped run keeps 128 plus its signal.
  if (!writeReport(code, reason, signalNumber)) code = failedCode;
  // The program's own end says on standard error why standard output failed.
  if (programEnded && terminal_ != nullptr) terminal_->exitProgram(static_cast<uint8_t>(code));
  if (terminal_ != nullptr) terminal_->restoreTerminal();
  exit(code);
}
