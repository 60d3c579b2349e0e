// quavex-sim: the demonstration program, unchanged, on a software Quavex on a virtual bus.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/sound_files.h"
#include "device/sound_renderer.h"
#include "device/trace_file.h"
#include "device/virtual_bus.h"
#include "platform/posix/posix_console.h"
#include "tools/live_audio.h"
#include "tools/sim_console.h"

namespace {

// Returned only when the program itself ended with 0, so it does not hide the program's own
// failure code.
constexpr uint8_t EXIT_VIOLATIONS = 3;
// The limit holds for each device's list; the summary line still counts them all.
constexpr size_t VIOLATIONS_LISTED = 20;

// Filled by the command line parser and turned into device settings by Simulation::build.
// Hexadecimal values stay text until then, and an empty string or a 0 that the option's check
// would refuse means the option was not given.
struct Options {
  std::string port = "378";
  std::string secondPort;
  bool noDevice = false;
  std::string identification;
  uint32_t busyStuckFrom = 0;
  bool neverBlockReady = false;
  bool noVersionReply = false;
  uint64_t unplugAfter = 0;
  uint32_t slowFactor = 1;
  uint32_t accessTimeNs = VirtualBus::ISA_ACCESS_TIME_NS;
  uint32_t sampleRateHz = 8000;
  std::string deviceVersion = "0110";
  std::string tracePath;
  std::string vcdPath;
  uint32_t keyDelayMs = 500;
  std::string wavPath;
  bool play = false;
  std::string recordFrom;
};

constexpr char MICROPHONE[] = "mic";
constexpr char DEFAULT_WAV[] = "quavex-sim.wav";
// After the program ends the sound goes on a little: the last FM release, the DAC settling.
constexpr uint64_t SOUND_TAIL_NS = 1000000000;
// In live mode the device runs this far ahead of the wall clock, so the sound card always has
// sound queued.
constexpr uint64_t LIVE_LEAD_NS = 150000000;
// At 1000 ns an access this is about 4.1 ms of device time between two pacing steps, well within
// the 150 ms lead.
constexpr uint64_t LIVE_PACING_ACCESSES = 4096;

using Clock = std::chrono::steady_clock;

// One sink for two: the file and the sound card.
class BothSinks final : public SoundSink {
 public:
  // Either sink may be null. openSound makes the renderer only after at least one of them is to be
  // set, so the sound always has somewhere to go.
  void write(const int16_t* frames, size_t count) override {
    if (first != nullptr) first->write(frames, count);
    if (second != nullptr) second->write(frames, count);
  }
  // Not owned: these point into wav_ and liveOut_ of the Simulation.
  SoundSink* first = nullptr;
  SoundSink* second = nullptr;
};

// A hexadecimal number within the limit, or nothing.
std::string checkHex(const std::string& text, unsigned long limit, unsigned long& value) {
  // strtoul stops at the first character that is no hexadecimal digit, so anything but the
  // terminator at end means stray text. Empty text needs its own test, as it would pass for a 0. A
  // number too large for unsigned long comes back as ULONG_MAX and fails the limit.
  char* end = nullptr;
  value = strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || value > limit)
    return "not a hexadecimal number up to " + std::to_string(limit);
  return "";
}

// The result of checkHex is dropped here: the option's own check has already limited the text to
// known addresses. "3BC" and "3bc" both give 3BCh.
uint16_t portAddress(const std::string& text) {
  unsigned long value = 0;
  checkHex(text, 0xFFFF, value);
  return static_cast<uint16_t>(value);
}

// CLI11 takes an empty string from a validator as acceptance and any other as the error message,
// which is just what checkHex returns. The limit is captured by value because the validator
// outlives this call.
CLI::Validator hexValidator(unsigned long limit, const char* name) {
  return CLI::Validator(
      [limit](std::string& text) {
        unsigned long value = 0;
        return checkHex(text, limit, value);
      },
      name);
}

// Never returns null: a file that cannot be created ends the process with code 2 before the
// program has started.
FILE* openOutput(const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) {
    fprintf(stderr, "quavex-sim: cannot write %s\n", path.c_str());
    exit(2);
  }
  return file;
}

// Owns the bus, the devices and all outputs of one run. build sets them up, the program then works
// on bus(), and the SimulationHost calls report key waits and the program's end. It also observes
// the bus itself, but only in live mode, to keep device time in step with the wall clock.
class Simulation final : public SimulationHost, public BusObserver {
 public:
  Simulation(const Options& options) : options_(options), bus_(options.accessTimeNs) {}

  // The order matters: the input must be open before addDevice chooses a device's source, and the
  // devices must exist before openSound picks the one to be heard.
  void build() {
    QuavexSettings settings;
    settings.sampleRateHz = options_.sampleRateHz;
    unsigned long value = 0;
    checkHex(options_.deviceVersion, 0xFFFF, value);
    // The high byte goes first: "0110" gives 01h, then 10h.
    settings.version[0] = static_cast<uint8_t>(value >> 8);
    settings.version[1] = static_cast<uint8_t>(value & 0xFF);
    // Without --id the identification in QuavexSettings stays as it is.
    if (!options_.identification.empty()) {
      checkHex(options_.identification, 0xFF, value);
      settings.identification = static_cast<uint8_t>(value);
    }
    settings.busyStuckFrom = options_.busyStuckFrom;
    settings.neverBlockReady = options_.neverBlockReady;
    settings.answersVersion = !options_.noVersionReply;
    settings.unplugAfterAccesses = options_.unplugAfter;
    settings.busyFactor = options_.slowFactor;
    if (!openInput(settings.sampleRateHz)) exit(2);
    if (!options_.noDevice) {
      settings.baseAddress = portAddress(options_.port);
      addDevice(settings);
      if (!options_.secondPort.empty()) {
        // A copy, so the second device has the same version, faults and sample clock as the first
        // and differs only in its address.
        QuavexSettings second = settings;
        second.baseAddress = portAddress(options_.secondPort);
        addDevice(second);
      }
    }
    if (!options_.tracePath.empty()) {
      traceFile_ = openOutput(options_.tracePath);
      trace_ = std::make_unique<TraceFileWriter>(traceFile_);
      bus_.addObserver(*trace_);
    }
    if (!options_.vcdPath.empty()) {
      vcdFile_ = openOutput(options_.vcdPath);
      vcd_ = std::make_unique<VcdWriter>(vcdFile_, portAddress(options_.port));
      bus_.addObserver(*vcd_);
    }
    openSound();
  }

  // Live mode: every few thousand accesses the sound so far goes out, and the device waits for
  // the wall clock.
  void observe(const PortAccess&, uint64_t) override {
    // Counting first keeps the costly rendering and sleeping off most accesses.
    if (++accessesSincePacing_ < LIVE_PACING_ACCESSES) return;
    accessesSincePacing_ = 0;
    renderer_->renderUntil(bus_.nowNs());
    // Both clocks are measured from the last restartPacing. With 400 ms of device time gone, the
    // step sleeps until 250 ms of wall time have passed; within the first 150 ms the due time is
    // the start itself, so there is no wait. The test before the subtraction keeps the unsigned
    // difference from wrapping.
    const uint64_t aheadNs = bus_.nowNs() - paceDeviceStartNs_;
    const auto due = paceWallStart_ +
                     std::chrono::nanoseconds(aheadNs > LIVE_LEAD_NS ? aheadNs - LIVE_LEAD_NS : 0);
    std::this_thread::sleep_until(due);
  }

  PortIo& bus() { return bus_; }

  void waitingForKey() override { keyWaitStart_ = Clock::now(); }

  // Offline the wait takes a fixed device time, so that runs are reproducible; live it takes
  // as long as the user did.
  void keyPressed() override {
    if (!live_) {
      // The multiplication is done in 64 bits: a delay of 5000 ms is 5,000,000,000 ns, more than
      // 32 bits hold.
      bus_.passTime(uint64_t{options_.keyDelayMs} * 1000000);
      return;
    }
    const auto waited = Clock::now() - keyWaitStart_;
    // The device clock stands still while the user thinks, so the measured wait is added to it in
    // one go. The sound of that stretch is then rendered, and pacing starts afresh from the
    // present moment on both clocks.
    bus_.passTime(static_cast<uint64_t>(std::chrono::nanoseconds(waited).count()));
    renderer_->renderUntil(bus_.nowNs());
    restartPacing();
  }

  uint8_t programEnded(uint8_t exitCode) override {
    // The bus is settled first, so the sound, the trace writers and the counts below all work from
    // its final state. The writers are finished while their files are still open.
    bus_.settle();
    finishSound();
    if (trace_) trace_->finish();
    if (vcd_) vcd_->finish();
    if (traceFile_ != nullptr) fclose(traceFile_);
    if (vcdFile_ != nullptr) fclose(vcdFile_);
    uint64_t violations = 0;
    for (int i = 0; i < deviceCount_; ++i) {
      const QuavexDevice& device = *devices_[i];
      violations += device.violationCount();
      size_t listed = 0;
      for (const Violation& v : device.violations()) {
        // The count is compared before it goes up, so exactly 20 lines are printed and the 21st
        // violation ends the loop.
        if (listed++ == VIOLATIONS_LISTED) break;
        fprintf(stderr, "quavex-sim: device at %03Xh: access %llu: %s (%02Xh)\n",
                device.baseAddress(), static_cast<unsigned long long>(v.accessNumber),
                violationName(v.kind), v.value);
      }
    }
    fprintf(stderr, "quavex-sim: device time %.6f s, %llu port accesses, %llu violations\n",
            static_cast<double>(bus_.nowNs()) / 1e9,
            static_cast<unsigned long long>(bus_.accessCount()),
            static_cast<unsigned long long>(violations));
    if (exitCode != 0) return exitCode;
    return violations != 0 ? EXIT_VIOLATIONS : 0;
  }

 private:
  // Called at most twice, which is what the two-element arrays hold. Only the first device gets
  // the input named by --record-from; the second always hears its own warbling tone.
  void addDevice(const QuavexSettings& settings) {
    inputs_[deviceCount_] = std::make_unique<WarbleSource>(settings.sampleRateHz);
    SampleSource& input = input_ != nullptr && deviceCount_ == 0 ? *input_ : *inputs_[deviceCount_];
    devices_[deviceCount_] = std::make_unique<QuavexDevice>(settings, input);
    bus_.attach(*devices_[deviceCount_]);
    ++deviceCount_;
  }

  // True with input_ left null means that no input was asked for, and addDevice then falls back to
  // the tone. On failure the reason is already printed and build exits.
  bool openInput(uint32_t sampleRateHz) {
    std::string why;
    if (options_.recordFrom.empty()) return true;
    // The bare word always means the sound card; a file of that name can be given as ./mic.
    if (options_.recordFrom == MICROPHONE) {
      auto microphone = std::make_unique<MicrophoneSource>();
      if (!microphone->open(sampleRateHz, why)) {
        fprintf(stderr, "quavex-sim: no sound card input (%s)\n", why.c_str());
        return false;
      }
      input_ = std::move(microphone);
      return true;
    }
    auto file = std::make_unique<FileSampleSource>(options_.recordFrom, sampleRateHz);
    if (!file->isOpen()) {
      fprintf(stderr, "quavex-sim: cannot read %s: %s\n", options_.recordFrom.c_str(),
              file->error().c_str());
      return false;
    }
    input_ = std::move(file);
    return true;
  }

  void openSound() {
    // Without a device there is nothing to hear, so no sound file is made even when --wav is
    // given.
    if (deviceCount_ == 0 || (options_.wavPath.empty() && !options_.play)) return;
    std::string wavPath = options_.wavPath;
    if (options_.play) {
      std::string why;
      liveOut_ = std::make_unique<LiveAudioOut>();
      if (liveOut_->open(SoundRenderer::OUTPUT_RATE_HZ, why)) {
        // Set only once the sound card has opened. If it does not, the run goes on as an offline
        // one, with the fixed key delay and no pacing.
        live_ = true;
        sinks_.second = liveOut_.get();
      } else {
        liveOut_.reset();
        // A name given with --wav is kept; the default serves only when --play alone was asked for
        // and there is no sound card.
        if (wavPath.empty()) wavPath = DEFAULT_WAV;
        fprintf(stderr, "quavex-sim: no sound card (%s); the sound goes to %s only\n", why.c_str(),
                wavPath.c_str());
      }
    }
    if (!wavPath.empty()) {
      wav_ = std::make_unique<WavFileSink>(wavPath, SoundRenderer::OUTPUT_RATE_HZ);
      if (!wav_->isOpen()) {
        fprintf(stderr, "quavex-sim: cannot write %s: %s\n", wavPath.c_str(),
                wav_->error().c_str());
        exit(2);
      }
      sinks_.first = wav_.get();
    }
    // The sound is the device's that detection finds: the first in probe order.
    renderer_ = std::make_unique<SoundRenderer>(*devices_[firstInProbeOrder()], sinks_);
    // Offline nothing observes the bus for sound: the run goes at full speed and finishSound
    // renders it whole at the end.
    if (live_) {
      bus_.addObserver(*this);
      restartPacing();
    }
  }

  // The outer loop goes over the probe addresses, so their order decides and not the order of the
  // options; the device from --second-port may be the one heard. Index 0 serves when no address
  // matches, which is valid because openSound has made sure there is a device.
  int firstInProbeOrder() const {
    for (uint16_t probe : PROBE_PORTS) {
      for (int i = 0; i < deviceCount_; ++i) {
        if (devices_[i]->baseAddress() == probe) return i;
      }
    }
    return 0;
  }

  // The two start points must be taken together, since observe compares the time passed since
  // each.
  void restartPacing() {
    paceWallStart_ = Clock::now();
    paceDeviceStartNs_ = bus_.nowNs();
  }

  void finishSound() {
    // There is no renderer when no sound was asked for or there is no device.
    if (!renderer_) return;
    // A program that ends at 12 s of device time gives 13 s of sound.
    renderer_->renderUntil(bus_.nowNs() + SOUND_TAIL_NS);
    renderer_->finish();
    if (wav_) wav_->close();
    if (liveOut_) liveOut_->drain();
  }

  // A reference, so the options must outlive the simulation.
  const Options& options_;
  VirtualBus bus_;
  std::unique_ptr<WarbleSource> inputs_[2];
  std::unique_ptr<QuavexDevice> devices_[2];
  int deviceCount_ = 0;
  FILE* traceFile_ = nullptr;
  FILE* vcdFile_ = nullptr;
  std::unique_ptr<TraceFileWriter> trace_;
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<SampleSource> input_;
  std::unique_ptr<WavFileSink> wav_;
  std::unique_ptr<LiveAudioOut> liveOut_;
  BothSinks sinks_;
  std::unique_ptr<SoundRenderer> renderer_;
  bool live_ = false;
  uint64_t accessesSincePacing_ = 0;
  // This and paceDeviceStartNs_ are one moment on two clocks; they mean something only in live
  // mode.
  Clock::time_point paceWallStart_;
  uint64_t paceDeviceStartNs_ = 0;
  Clock::time_point keyWaitStart_;
};

}  // namespace

// Parses the options, builds the simulation and hands its bus to the program. The end of the
// program comes back through Simulation::programEnded, which works out the exit code.
int main(int argc, char** argv) {
  // Static objects are destroyed in reverse order of construction, so the options outlast the
  // simulation that refers to them, and the simulation outlasts the console.
  static Options options;
  CLI::App app{
      "Runs the Quavex demonstration program on a software Quavex.\n"
      "Console, key press and exit codes are the demo's own; at the end one summary line goes "
      "to standard error. Exit code: the program's, or 3 when it ended well but drove the "
      "device wrongly.",
      "quavex-sim"};
  // The comparison is exact, so 3BC is listed in both spellings.
  const auto portCheck = CLI::IsMember({"378", "278", "3BC", "3bc"});
  app.add_option("--port", options.port, "Base address of the device (hexadecimal)")
      ->check(portCheck)
      ->capture_default_str();
  app.add_option("--second-port", options.secondPort, "Put a second device at this address too")
      ->check(portCheck);
  app.add_flag("--no-device", options.noDevice, "No device at all");
  app.add_option("--id", options.identification,
                 "Identification byte the device answers a reset with (hexadecimal; it is 5A)")
      ->check(hexValidator(0xFF, "BYTE"));
  app.add_option("--busy-stuck-from", options.busyStuckFrom,
                 "The busy bit sticks from the N-th command byte or FM write on")
      ->check(CLI::PositiveNumber);
  app.add_flag("--never-block-ready", options.neverBlockReady,
               "The device never reports ready for a sample block");
  app.add_flag("--no-version-reply", options.noVersionReply,
               "The device does not answer the version command");
  app.add_option("--unplug-after", options.unplugAfter,
                 "Unplug the device after N port accesses (its status lines float high)")
      ->check(CLI::PositiveNumber);
  app.add_option("--slow", options.slowFactor,
                 "A slow device: busy periods the program waits for last N times as long")
      ->check(CLI::Range(1u, 1000u))
      ->capture_default_str();
  app.add_option("--access-time-ns", options.accessTimeNs, "Time one port access takes")
      ->check(CLI::Range(1u, 100000u))
      ->capture_default_str();
  app.add_option("--sample-rate-hz", options.sampleRateHz, "The device's sample clock")
      ->check(CLI::Range(1000u, 48000u))
      ->capture_default_str();
  app.add_option("--device-version", options.deviceVersion,
                 "The two version bytes, as four hexadecimal digits")
      ->check(hexValidator(0xFFFF, "HHHH"))
      ->capture_default_str();
  app.add_option("--key-delay-ms", options.keyDelayMs,
                 "Device time that passes while the program waits for the key (with --play it "
                 "lasts as long as the key takes)")
      ->capture_default_str();
  app.add_option("--wav", options.wavPath,
                 "Write the whole run's sound to FILE (16-bit WAV, 48 kHz)");
  app.add_flag("--play", options.play,
               "Play the run through the sound card as it happens, paced to the wall clock");
  app.add_option("--record-from", options.recordFrom,
                 "What the device records: a sound file, or mic for the sound card's input "
                 "(default: a built-in warbling tone)");
  app.add_option("--trace", options.tracePath, "Write every port access to FILE");
  app.add_option("--vcd", options.vcdPath,
                 "Write the port lines as a Value Change Dump (GTKWave, PulseView) to FILE");
  // Returns from main on --help or a bad option, before any output file is opened.
  CLI11_PARSE(app, argc, argv);

  static Simulation simulation(options);
  // Comes before the console is made, so a bad input or output file ends the run before the
  // controlling terminal is opened.
  simulation.build();
  static PosixConsole terminal(STDOUT_FILENO, openControllingTerminal(), STDIN_FILENO);
  static SimConsole console(terminal, simulation);
  runDemoProgram(simulation.bus(), console, soundBuffer);
}
