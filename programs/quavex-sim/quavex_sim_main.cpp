// SPDX-License-Identifier: GPL-2.0-or-later
// quavex-sim: the demonstration program, unchanged, on a software Quavex on a virtual bus.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "dos_machine/dos_machine.h"
#include "outputs/output_file.h"
#include "outputs/run_outputs.h"
#include "platform/posix/command_line.h"
#include "platform/posix/port_address.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/stop_signals.h"
#include "programs/quavex-sim/live_audio.h"
#include "programs/quavex-sim/ppdev_command.h"
#include "programs/quavex-sim/sim_console.h"
#include "programs/quavex-sim/sim_options.h"
#include "run/run_builder.h"
#include "run/run_report.h"
#include "sound/background_renderer.h"
#include "sound/sound_files.h"

namespace {

constexpr size_t VIOLATIONS_LISTED = 20;
constexpr char MICROPHONE[] = "mic";
constexpr char DEFAULT_WAV[] = "quavex-sim.wav";

using Clock = std::chrono::steady_clock;

// Where the program looks for the device: at the PC's standard addresses, as it always has (the
// DOS program knows no other), or, with the device at a card's address, only there, as
// quavex-demo --port has it.
const ProbeList& programProbes(const SimOptions& options) {
  if (!options.dosProgram.empty() || protocol::isStandardPortAddress(options.port))
    return STANDARD_PROBES;
  static const SingleProbe cardPort(options.port);
  return cardPort.list();
}

// A refusal before the run is set up. A signal that interrupted an open (a FIFO nobody opens at
// the other end) is the stop, not the file's fault.
[[noreturn]] void refuse(const std::string& line) {
  if (stopRequested()) {
    printMessage("quavex-sim", stoppedBy(stopSignal()));
    exit(run_exit::SIGNAL_BASE + stopSignal());
  }
  printMessage("quavex-sim", line);
  exit(run_exit::USAGE_OR_FILE);
}

// One sink for two: the file and the sound card. The card can be told to skip frames: the
// silence of a key wait that it has already played on its own.
class BothSinks final : public SoundSink {
 public:
  void write(const int16_t* frames, size_t count) override {
    if (file != nullptr) file->write(frames, count);
    if (card == nullptr) return;
    const size_t skipped = count < cardSkip ? count : static_cast<size_t>(cardSkip);
    cardSkip -= skipped;
    if (skipped < count) card->write(frames + skipped, count - skipped);
  }
  void silence(size_t count) override {
    if (file != nullptr) file->silence(count);
    if (card == nullptr) return;
    const size_t skipped = count < cardSkip ? count : static_cast<size_t>(cardSkip);
    cardSkip -= skipped;
    if (skipped < count) card->silence(count - skipped);
  }
  SoundSink* file = nullptr;
  SoundSink* card = nullptr;
  uint64_t cardSkip = 0;
};

BusSetup busSetupOf(const SimOptions& options) {
  BusSetup setup;
  setup.accessTimeNs = options.accessTimeNs;
  setup.hostTiming = options.hostTiming;
  setup.seed = options.seed;
  setup.portKind = options.portKind;
  return setup;
}

// The run the command line asks for: the builder's run, and around it what only quavex-sim has:
// the files, the terminal, the sound card, the report, the stop signals.
class CommandLineRun final : public SimulationHost, public WallClock, RunOutputs::Program {
 public:
  explicit CommandLineRun(const SimOptions& options)
      : options_(options),
        outputs_("quavex-sim", SIM_VERSION, outputsOf(options), *this),
        run_(busSetupOf(options)) {}

  // Inputs first, then the outputs, so a refused input leaves every file as it was.
  void build() {
    QuavexSettings settings;
    settings.sampleRateHz = options_.sampleRateHz;
    settings.version[0] = static_cast<uint8_t>(options_.deviceVersion >> 8);
    settings.version[1] = static_cast<uint8_t>(options_.deviceVersion & 0xFF);
    if (options_.identification >= 0)
      settings.identification = static_cast<uint8_t>(options_.identification);
    settings.busyStuckFrom = options_.busyStuckFrom;
    settings.neverBlockReady = options_.neverBlockReady;
    settings.answersVersion = !options_.noVersionReply;
    settings.unplugAfterAccesses = options_.unplugAfter;
    settings.busyFactor = options_.slowFactor;
    // The report first: however the setting up ends, it is there to say why.
    outputs_.open("--report");
    openInput(settings.sampleRateHz);
    if (!options_.dosProgram.empty()) {
      std::string why;
      if (!DosMachine::loadComFile(options_.dosProgram, dosImage_, why))
        cannotSetUp("cannot read " + shownWord(options_.dosProgram) + ": " + why);
      if (!DosMachine::available(why))
        cannotSetUp("cannot run " + shownWord(options_.dosProgram) + ": " + why);
    }
    if (!options_.noDevice) {
      run_.addDevice(options_.port, settings, input_.get());
      if (options_.secondPort != 0) {
        run_.addDevice(options_.secondPort, settings);
      }
    }
    openSoundCard();
    const TraceFileWriter* trace = nullptr;
    if (OutputFile* file = outputs_.open("--trace"))
      trace = &run_.traceTo(file->stream(), options_.traceNumbers);
    if (OutputFile* file = outputs_.open("--vcd")) {
      // The lines of the device the program uses: the first in probe order.
      run_.dumpLinesTo(file->stream(), soundDevice() != nullptr
                                           ? run_.basePortOf(*soundDevice())
                                           : programProbes(options_).ports[0].basePort);
    }
    if (!options_.reportPath.empty()) {
      if (trace != nullptr) {
        const QuavexDevice* devices[] = {nullptr, nullptr};
        for (int i = 0; i < run_.deviceCount() && i < 2; ++i) devices[i] = &run_.device(i);
        traceLines_ = std::make_unique<ViolationTraceLines>(devices, run_.deviceCount(), *trace);
        run_.bus().addObserver(*traceLines_);  // after the trace, whose line it takes
      }
    }
    openSound();
  }

  // The console, and whether it has a terminal to read the key from.
  void useTerminal(PosixConsole& terminal, bool hasKeyboard) {
    outputs_.useTerminal(terminal);
    hasKeyboard_ = hasKeyboard;
  }
  // The ports the program drives: the bus itself, the one kind of ports in this program, so that
  // the program's accesses can reach it without an indirect call.
  VirtualBus& bus() { return run_.bus(); }

  // Live mode: at each pacing step the sound so far goes out, and the device waits for the wall
  // clock. The card starts once it has LIVE_LEAD_NS queued: the run's own start (an emulated
  // PC's library and its first code being translated) makes no gap in the sound.
  void stepComing(uint64_t) override {
    checkpoint();
    noticeCardRanDry();
  }
  void waitFor(uint64_t deviceNs) override {
    cardFed_ = true;
    if (!liveOut_->started()) {
      if (liveOut_->queuedNs() < LIVE_LEAD_NS) return;
      startCard();
    }
    const uint64_t aheadNs = deviceNs - paceDeviceStartNs_;
    const auto due = paceWallStart_ +
                     std::chrono::nanoseconds(aheadNs > LIVE_LEAD_NS ? aheadNs - LIVE_LEAD_NS : 0);
    std::this_thread::sleep_until(due);
  }

  // The sound so far is rendered at each step, so the file holds the run up to the last step
  // and what waits to be rendered stays small.
  void checkpoint() override {
    if (stopRequested()) outputs_.end(RunEnding::stopped(stopSignal()));
    if (!live_) run_.renderSound();
  }

  void waitingForKey() override {
    keyWaitStart_ = Clock::now();
    if (!live_) return;
    // Everything before the wait goes to the card now; what it still has queued plays on.
    run_.renderSound();
    if (!liveOut_->started()) startCard();
    queuedAtKeyWaitNs_ = liveOut_->queuedNs();
    // The card runs dry while the user takes their time, as it should.
    cardFed_ = false;
  }

  // The card plays from here what was queued since the sound's start: the device runs ahead of
  // it by what is queued.
  void startCard() {
    liveOut_->start();
    paceWallStart_ = Clock::now();
  }

  // The card kept LIVE_LEAD_NS of sound queued; with none left since it was last fed, the run
  // fell behind it (an emulated PC too slow for real time, a host too busy), and it played
  // silence in the middle of the sound. Said once: the files are whole all the same.
  void noticeCardRanDry() {
    if (!cardFed_ || behindSaid_ || !liveOut_->started() || liveOut_->queuedNs() != 0) return;
    behindSaid_ = true;
    outputs_.say(
        "the run fell behind the sound card, which ran out of sound: what it played has gaps");
  }

  // Offline the wait takes a fixed device time, so that runs are reproducible; live it takes
  // as long as the user did. The card ran dry during a long wait and played silence of its
  // own, so of the wait's silence it gets only what it did not already play: the device's
  // clock and the card's stay together.
  void keyPressed() override {
    if (!live_) {
      const uint64_t delayNs = uint64_t{options_.keyDelayMs} * 1000000;
      // A DOS program that loops on the keyboard would run up device time (and sound) without
      // end, a key wait at a time: its waits are bounded in all.
      ++keyWaits_;
      if (!options_.dosProgram.empty() &&
          keyWaits_ * delayNs > options_.keyTimeLimitS * 1000000000) {
        const std::string place = DosMachine::servicePlace();
        dosProgramStopped("its " + std::to_string(keyWaits_) + " key waits came to over " +
                          std::to_string(options_.keyTimeLimitS) + " s of device time" +
                          (place.empty() ? "" : " at " + place) +
                          " (--key-time-limit-s gives more)");
      }
      run_.bus().passTime(delayNs);
      return;
    }
    const uint64_t waitedNs =
        static_cast<uint64_t>(std::chrono::nanoseconds(Clock::now() - keyWaitStart_).count());
    const uint64_t queuedNs = liveOut_->queuedNs();
    const uint64_t playedFromQueueNs =
        queuedAtKeyWaitNs_ > queuedNs ? queuedAtKeyWaitNs_ - queuedNs : 0;
    sinks_.cardSkip +=
        unplayedWaitNs(waitedNs, playedFromQueueNs) * SoundRenderer::OUTPUT_RATE_HZ / 1000000000;
    run_.bus().passTime(waitedNs);
    run_.renderSound();
  }

  [[noreturn]] void programEnded(uint8_t exitCode) override {
    run_.end(SOUND_TAIL_NS);
    RunEnding ending = RunEnding::programEnded(exitCode);
    ending.reason = endReason_;
    outputs_.end(ending);
  }

  const std::vector<uint8_t>& dosImage() const { return dosImage_; }
  // The report's reason for the program's end, where the program's exit code is not quavex-sim's.
  void endedBecause(const std::string& why) { endReason_ = why; }
  QuavexDevice* programDevice() { return soundDevice(); }

  // The DOS program did what the emulated PC does not serve: the outputs hold the run so far.
  [[noreturn]] void dosProgramStopped(const std::string& what) {
    run_.bus().settle();
    outputs_.end(
        RunEnding::cutShort("the DOS program stopped: " + what, sim_exit::DOS_PROGRAM_STOPPED));
  }

  [[noreturn]] void cannotStart(const std::string& line) { cannotSetUp(line); }

  [[noreturn]] void stopRun(int signalNumber) { outputs_.end(RunEnding::stopped(signalNumber)); }

  // An end the run did not choose (see RunOutputs::endByFault).
  [[noreturn]] void endByFault(const std::string& line) { outputs_.endByFault(line); }
  bool endChosen() const { return outputs_.endChosen(); }

 private:
  // The sound so far, before an early end.
  void catchUp() override { run_.renderSound(); }

  // A sound made without its FM part is no sound of the run, nor one made of an input that
  // failed: said, and the file not kept.
  bool finishWriters(RunOutputs& outputs) override {
    bool written = true;
    run_.finishOutputs();
    const std::string soundError = run_.sound() ? run_.sound()->error() : std::string();
    if (!soundError.empty())
      written = outputs.fail("the FM sound could not be made: " + soundError);
    if (recordFile_ != nullptr && !recordFile_->error().empty())
      written = outputs.fail("cannot read " + inputName() + ": " + recordFile_->error());
    // The sound's write errors are the file's, whose reason the commit gives.
    if (wav_ && !wav_->close() && written) {
      std::string why;
      written = outputs.sayCannotWrite("--wav", outputs.commit("--wav", why) ? wav_->error() : why);
    }
    if (!written) outputs.giveUp("--wav");
    return written;
  }

  void outputsFinished() override {
    if (liveOut_ && live_) liveOut_->drain(stopRequested);
  }

  // The writers, which write to the streams the files close, go first.
  void dropWriters() override {
    traceLines_.reset();  // it asks the trace
    run_.dropOutputs();   // the sound first: it writes to the sinks
    wav_.reset();
  }

  void summarise() override { violations_ = reportDevices(); }

  // A DOS program's own code, beyond the two the demonstration program uses, is said and mapped
  // to one code of quavex-sim's, so that it is never read as one of the others.
  void settleProgramEnd(RunEnding& ending) override {
    if (!options_.dosProgram.empty() && ending.exitCode > sim_exit::DEVICE_LOST) {
      ending.reason = "the DOS program ended with code " + std::to_string(ending.exitCode);
      outputs_.say(ending.reason);
      ending.exitCode = sim_exit::DOS_PROGRAM_OTHER_CODE;
    }
    if (ending.exitCode == 0 && violations_ != 0) ending.exitCode = sim_exit::VIOLATIONS;
  }

  std::string meaning(int exitCode) const override { return sim_exit::meaning(exitCode); }

  SimReportFields reportFieldsOf() const {
    SimReportFields fields;
    fields.hostTiming = HostTiming::nameOf(options_.hostTiming);
    fields.seed = options_.seed;
    fields.deviceTimeS = static_cast<double>(run_.bus().nowNs()) / 1e9;
    fields.portAccesses = run_.bus().accessCount();
    for (int i = 0; i < run_.deviceCount() && i < 2; ++i) {
      fields.devices[i] = &run_.device(i);
      fields.basePorts[i] = run_.basePortOf(i);
    }
    fields.deviceCount = run_.deviceCount();
    fields.traceLines = traceLines_.get();
    return fields;
  }
  void reportFields(JsonReport& report, int, int) override {
    writeSimFields(report, reportFieldsOf());
  }
  void reportFieldsAfterOutputs(JsonReport& report) override {
    writeSimDevices(report, reportFieldsOf());
  }

  void openInput(uint32_t sampleRateHz) {
    std::string why;
    if (options_.recordFrom.empty()) return;
    if (options_.recordFrom == MICROPHONE) {
      // With no input to record from, the run goes on as --play does without a card: it says so
      // once, and the device records what it records when asked for nothing.
      auto microphone = std::make_unique<MicrophoneSource>();
      if (microphone->open(sampleRateHz, why)) {
        input_ = std::move(microphone);
      } else {
        outputs_.say("no sound card input (" + why +
                     "); the device records its built-in tone instead (--record-from FILE "
                     "records a sound file)");
      }
      return;
    }
    // From standard input the key comes from the terminal (see main), never from the sound.
    if (options_.recordFrom == STANDARD_STREAM && !hasKeyboard_)
      cannotSetUp(
          "--record-from - takes the sound from standard input, so the key needs a terminal, "
          "and there is none");
    auto file = options_.recordFrom == STANDARD_STREAM
                    ? std::make_unique<FileSampleSource>(STDIN_FILENO, sampleRateHz)
                    : std::make_unique<FileSampleSource>(options_.recordFrom, sampleRateHz);
    if (!file->isOpen()) cannotSetUp("cannot read " + inputName() + ": " + file->error());
    releaseInputOnStop(file->fd());
    recordFile_ = file.get();
    input_ = std::move(file);
  }

  std::string inputName() const {
    return options_.recordFrom == STANDARD_STREAM ? "standard input"
                                                  : shownWord(options_.recordFrom);
  }

  // A run that cannot be set up: an input or an output cannot be opened (see RunOutputs::end).
  [[noreturn]] void cannotSetUp(const std::string& line) {
    outputs_.end(RunEnding::notSetUp(line));
  }

  void openSoundCard() {
    if (!options_.play) return;
    std::string why;
    liveOut_ = std::make_unique<LiveAudioOut>();
    if (liveOut_->open(SoundRenderer::OUTPUT_RATE_HZ, why)) {
      live_ = true;
      sinks_.card = liveOut_.get();
      return;
    }
    liveOut_.reset();
    wavPath_ = options_.wavPath.empty() ? DEFAULT_WAV : options_.wavPath;
    outputs_.say("no sound card (" + why + "); the sound goes to " + outputName(wavPath_) +
                 " only");
  }

  void openSound() {
    if (wavPath_.empty()) wavPath_ = options_.wavPath;
    if (OutputFile* file = outputs_.open("--wav", &wavPath_)) {
      wav_ = std::make_unique<WavFileSink>(file->stream(), SoundRenderer::OUTPUT_RATE_HZ,
                                           file->canSeek());
      sinks_.file = wav_.get();
    }
    if (sinks_.file == nullptr && sinks_.card == nullptr) return;
    // Live, the card is fed in step with the run. Otherwise the sound is made on threads of its
    // own while the run goes on.
    if (live_ || soundDevice() == nullptr) {
      run_.soundTo(sinks_, soundDevice());
    } else {
      run_.soundBy(
          std::make_unique<BackgroundSoundRenderer>(*soundDevice(), sinks_, stopRequested));
    }
    if (live_) {
      run_.paceTo(*this);
      paceDeviceStartNs_ = run_.bus().nowNs();
    }
  }

  // The device the program talks to: the first in probe order.
  QuavexDevice* soundDevice() { return run_.soundDevice(programProbes(options_)); }

  uint64_t reportDevices() {
    uint64_t violations = 0;
    for (int i = 0; i < run_.deviceCount(); ++i) {
      const QuavexDevice& device = run_.device(i);
      violations += device.violationCount();
      size_t listed = 0;
      for (const Violation& v : device.violations()) {
        if (listed++ == VIOLATIONS_LISTED) break;
        outputs_.say(formatted("device at %03Xh: access %llu: %s (%02Xh)", run_.basePortOf(i),
                               static_cast<unsigned long long>(v.accessNumber),
                               violationName(v.kind), v.value));
      }
    }
    outputs_.say(formatted("device time %.6f s, %llu port accesses, %llu violations",
                           static_cast<double>(run_.bus().nowNs()) / 1e9,
                           static_cast<unsigned long long>(run_.bus().accessCount()),
                           static_cast<unsigned long long>(violations)));
    return violations;
  }

  const SimOptions& options_;
  // Before the run: its writers write to the files and the sinks, and the first device records
  // the input.
  RunOutputs outputs_;
  std::unique_ptr<SampleSource> input_;
  std::unique_ptr<WavFileSink> wav_;
  std::unique_ptr<LiveAudioOut> liveOut_;
  BothSinks sinks_;
  RunBuilder run_;
  std::unique_ptr<ViolationTraceLines> traceLines_;
  const FileSampleSource* recordFile_ = nullptr;  // input_, when it is a file
  std::string wavPath_;
  std::vector<uint8_t> dosImage_;
  bool hasKeyboard_ = false;
  bool live_ = false;
  uint64_t violations_ = 0;
  bool cardFed_ = false;  // since the start or the key wait
  bool behindSaid_ = false;
  Clock::time_point paceWallStart_;
  uint64_t paceDeviceStartNs_ = 0;
  Clock::time_point keyWaitStart_;
  uint64_t queuedAtKeyWaitNs_ = 0;
  uint64_t keyWaits_ = 0;
  std::string endReason_;
};

[[noreturn]] void outOfMemory() {
  static const char line[] = "quavex-sim: out of memory\n";
  writeFully(STDERR_FILENO, line, sizeof line - 1);
  _exit(sim_exit::USAGE_OR_FILE);
}

// The command of --ppdev in place of the built-in program: its status is passed on.
[[noreturn]] void runPpdevCommand(CommandLineRun& run, SimConsole& console,
                                  const std::vector<std::string>& command, uint16_t port) {
  static PpdevCommand ppdev;
  std::string why;
  if (!ppdev.start(command, port, why)) run.cannotStart(why);
  const int status = ppdev.serve(run.bus(), run.programDevice(), run);
  for (const std::string& line : {ppdev.kernelWrites(), ppdev.whatCouldNotWork()}) {
    if (!line.empty()) printMessage("quavex-sim", line);
  }
  if (status != 0) run.endedBecause(ppdev.howItEnded(status));
  console.exitProgram(static_cast<uint8_t>(status));
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  static SimOptions options;
  std::string refusal;
  static std::vector<std::string> command;
  switch (parseSimOptions(takePpdevCommand(argc, argv, command), argv, options, refusal)) {
    case ParseOutcome::Done:
      return fflush(stdout) == 0 && !ferror(stdout) ? 0 : sim_exit::USAGE_OR_FILE;
    case ParseOutcome::Refused:
      refuse(refusal);
    case ParseOutcome::Run:
      break;
  }
  refusal = checkPpdevOptions(options.ppdev, command, options.dosProgram, options.secondPort,
                              options.recordFrom);
  if (!refusal.empty()) refuse(refusal);
  // The stop signals are handled before the first output is opened, so that no signal can
  // leave a piece of one behind; the console first, whose own handlers they replace.
  // With an output on standard output, the program's own messages go to standard error.
  const bool outputToStandardOutput = writesToStandardOutput(options);
  // With --ppdev the terminal is COMMAND's, as it left it.
  const int keyboard = options.ppdev ? -1 : openControllingTerminal();
  static PosixConsole terminal(outputToStandardOutput ? STDERR_FILENO : STDOUT_FILENO, keyboard,
                               STDIN_FILENO);
  installStopSignals();
  terminal.setWaitAbandoned(stopRequested);
  static CommandLineRun run(options);
  // From here on every end that the run does not choose ends through its outputs, and leaves
  // no unfinished output behind: out of memory, an exception on any thread, a library that ends
  // the process (the emulator's, when it cannot have its memory).
  catchUnchosenEnds([](const std::string& line) { run.endByFault(line); },
                    [] { return run.endChosen(); });
  run.useTerminal(terminal, keyboard >= 0);
  run.build();
  static SimConsole console(terminal, run);
  if (options.ppdev) runPpdevCommand(run, console, command, options.port);
  if (options.dosProgram.empty())
    runDemoProgram(run.bus(), console, soundBuffer, programProbes(options));
  const DosMachine::Outcome outcome = DosMachine::run(run.dosImage(), run.bus(), console,
                                                      options.dosTimeLimitS * 1000, stopRequested);
  if (stopRequested()) run.stopRun(stopSignal());
  if (outcome.ended) console.exitProgram(outcome.exitCode);
  run.dosProgramStopped(outcome.stopped);
}
