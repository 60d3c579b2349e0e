// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "outputs/output_file.h"
#include "outputs/output_names.h"
#include "outputs/report_writer.h"

class PosixConsole;

// How a run ends.
struct RunEnding {
  enum class Way : uint8_t {
    ProgramEnded,  // the program ended, with its own exit code
    CutShort,      // the run ended before the program did, for the reason given
    Stopped,       // a stop signal came (see stop_signals.h)
    NotSetUp,      // an input or an output could not be opened: the other outputs are given up
  };
  Way way;
  int exitCode;
  // In words; for a program's end, empty: the exit code's meaning; for a stop, made at the end,
  // when it can tell of the outputs.
  std::string reason;
  int stopSignal = 0;

  static RunEnding programEnded(int exitCode) { return {Way::ProgramEnded, exitCode, "", 0}; }
  static RunEnding cutShort(const std::string& reason, int exitCode) {
    return {Way::CutShort, exitCode, reason, 0};
  }
  static RunEnding stopped(int signalNumber) {
    return {Way::Stopped, run_exit::SIGNAL_BASE + signalNumber, "", signalNumber};
  }
  static RunEnding notSetUp(const std::string& line) {
    return {Way::NotSetUp, run_exit::USAGE_OR_FILE, line, 0};
  }
};

// The files a command-line run writes (its trace, dump, sound, report) and the one way its run
// ends, whichever way that is: the writers finish, every output is put in place (or, when the
// run could not be set up, given up), the program's summary and the reason go to standard
// error, the report is written last so that it tells the exit code and lists the outputs written
// whole, the terminal is restored, and the process exits with the code. An output that cannot be
// written is one line naming it (the first such line is the run's reason in the report), and
// exit code 2 (a stop keeps its own code). A run that never began has no summary.
class RunOutputs {
 public:
  // What the program adds to the end: its writers, its summary, its report's own fields.
  class Program {
   public:
    // Before an early end (a stop, a run cut short) finishes the outputs: the writers catch up
    // with the run (the sound so far made).
    virtual void catchUp() {}
    // The writers finish what they hold, once; false when one failed, said already. An output
    // the program settles itself (commit or giveUp) is left as it is by the outputs' finish.
    virtual bool finishWriters(RunOutputs& outputs) = 0;
    // The outputs are finished at the program's end: what is still under way plays out.
    virtual void outputsFinished() {}
    // The writers let go of the files, before the files are given up.
    virtual void dropWriters() = 0;
    // The lines on standard error that sum the run up, at every end.
    virtual void summarise() {}
    // At the program's end, after the summary: the exit code (and reason) the program's own
    // code becomes.
    virtual void settleProgramEnd(RunEnding&) {}
    // The exit code's meaning, in the words of --help.
    virtual std::string meaning(int exitCode) const = 0;
    // The report's own fields, before the outputs and after them, for a run that ends with the
    // exit code (stopped by the signal, or 0).
    virtual void reportFields(JsonReport& report, int exitCode, int stopSignal) = 0;
    virtual void reportFieldsAfterOutputs(JsonReport&) {}

   protected:
    ~Program() = default;
  };

  // The outputs by option as the command line names them ("--report" is the report), in the
  // order they are finished and listed.
  RunOutputs(const char* program, const char* version, const std::vector<NamedOutput>& named,
             Program& owner);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  void useTerminal(PosixConsole& terminal) { terminal_ = &terminal; }

  // Opens the output of the option, under the name given or, when `name` is given, under that
  // one (listed so in the report); the run cannot be set up when it cannot be opened. Null when
  // the option names no file.
  OutputFile* open(const char* option, const std::string* name = nullptr);
  OutputFile* file(const char* option);

  // Puts the option's file in place now (false with the reason), or gives it up; either way
  // the finish leaves it be.
  bool commit(const char* option, std::string& why);
  void giveUp(const char* option);

  // One line on standard error, "PROGRAM: LINE", started on a line of its own (the version
  // digits may have left the cursor mid-line), control characters escaped.
  void say(const std::string& line) const;
  // One line for something the outputs could not be made of (a file, a sound, an input); the
  // first is the run's reason in the report. False, for a result.
  bool fail(const std::string& line);
  // fail() with "cannot write NAME: WHY".
  bool sayCannotWrite(const char* option, const std::string& why);

  // Finishes the writers and puts every output but the report in place, once; false when any
  // failed (each said on its line and removed).
  bool finish();

  [[noreturn]] void end(RunEnding ending);

  // An end the run did not choose, on whichever thread it comes: out of memory, an exception
  // nobody caught, a library that ended the process. Nothing unfinished is left (an output
  // already in place stays, and the report lists it), one line says why, and the report, when
  // it was not being written already, says it too; exit code 2. Nothing here waits for the
  // other threads, which may be where it came from.
  [[noreturn]] void endByFault(const std::string& line);
  // Whether the run has come to one of its own ends: any other exit is a library's.
  bool endChosen() const { return endChosen_; }

 private:
  struct Output {
    const char* option;
    std::string name;  // as given, or as the program chose
    OutputFile file;
    bool settled = false;  // put in place or given up by the program
  };
  Output* find(const char* option);
  bool writeReport(int exitCode, const std::string& reason, int stopSignal);
  std::string outputsBlock() const;
  std::string stoppedReason(int signalNumber) const;

  const char* program_;
  const char* version_;
  Program& owner_;
  PosixConsole* terminal_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::string failure_;  // the first output's failure, as its line says it
  bool finished_ = false;
  bool written_ = false;
  bool endChosen_ = false;  // the report is being written: the run ends as it chose
  bool reportBegun_ = false;
};

// From here on every end that the program does not choose comes to `end` (which does not return),
// on whichever thread it comes: out of memory (with a little memory kept back for saying so),
// an exception nobody caught, and, when `chosen` is given, an exit while `chosen` says no (a
// library that ended the process). With outputs, `end` is their endByFault.
void catchUnchosenEnds(void (*end)(const std::string& line), bool (*chosen)());

// An exception in words: "out of memory", "out of a resource of the system (...)".
std::string exceptionLine(const std::exception* caught);

// A stop signal's words: "stopped by SIGINT".
std::string stoppedBy(int signalNumber);
