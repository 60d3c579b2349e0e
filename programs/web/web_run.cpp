// SPDX-License-Identifier: GPL-2.0-or-later
// The demo in a web page: the program core, unchanged, on the software Quavex and its sound,
// compiled to WebAssembly. A run is made whole at once (quavex_run), as quavex-sim makes one
// without a terminal (the key comes at once, the wait taking the key delay of device time), or
// live (quavex_live), paced to the wall clock as quavex-sim --play is, with the page's key and
// microphone. Either way the page is given the program's standard output, the screen's digits,
// the exit code, the sound at 48 kHz and the port lines' Value Change Dump.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/demo_program.h"
#include "device/quavex_device.h"
#include "device/sample_source.h"
#include "device/violations.h"
#include "device/virtual_bus.h"
#include "outputs/memory_file.h"
#include "outputs/output_names.h"
#include "outputs/report_writer.h"
#include "protocol/port_lines.h"
#include "protocol/protocol.h"
#include "run/run_builder.h"
#include "run/run_report.h"
#include "sound/sound_renderer.h"

namespace {

struct Run {
  std::string output, screen, panel, vcd, lines, report, trace;
  int exitCode = -1;
  uint64_t deviceTimeNs = 0, accesses = 0, violations = 0;
  std::vector<int16_t> sound;
};
Run lastRun;

// A live run's ways to the page, through the worker that runs it (run_worker.js): the console
// as it is written, the sound as it is made, the key and the wall clock awaited.
EM_JS(void, pageWriteText, (const char* text), { postMessage({text : UTF8ToString(text)}); });
EM_JS(void, pageTeletype, (int character),
      { postMessage({screen : String.fromCharCode(character)}); });
EM_JS(void, pageSound, (const int16_t* frames, int count),
      { postMessage({sound : HEAP16.slice(frames >> 1, (frames >> 1) + count)}); });
// The key: the device time the wait took, in whole milliseconds (as quavex-sim's --key-delay-ms
// counts it), and how many frames of the sound queued at the prompt the card played meanwhile;
// the page is told how many frames of the wait's silence it is not handed.
EM_ASYNC_JS(double, pageWaitKey, (), { return await Module.waitKey(); });
EM_JS(double, pagePlayedFromQueue, (), { return Module.playedFromQueue; });
EM_JS(void, pageKeyWaitSkipped, (double frames), { postMessage({keyWaitSkipped : frames}); });
// Until the wall clock has come within the lead of this device time.
EM_ASYNC_JS(void, pagePace, (double deviceSeconds), { await Module.pace(deviceSeconds); });

// The device's input: the page's microphone while the page has one, else the warbling tone
// quavex-sim records without one, from where the tone would be had it been recording all along
// (so that a run without a microphone records quavex-sim's tone, and one that loses its
// microphone goes on with the tone). The microphone's samples are 8-bit at the device's rate, as
// the page hands them over; while it has handed none (its first samples late) the device hears
// silence. As quavex-sim's microphone input does, a new recording (no sample taken for a while)
// starts from what the microphone hears now, not from what it heard before.
class PageInput final : public SampleSource {
 public:
  static constexpr size_t CAPACITY = 16384;  // two seconds at 8 kHz
  static constexpr double NEW_RECORDING_GAP_MS = 100;
  // A new run: the tone from its start, and no microphone until the page says it has one.
  void restart(uint32_t sampleRateHz) {
    tone_ = WarbleSource(sampleRateHz);
    microphoneOn_ = false;
    count_ = 0;
    microphoneSamples = toneSamples = 0;
  }
  uint8_t nextSample() override {
    const uint8_t tone = tone_.nextSample();
    if (!microphoneOn_) {
      ++toneSamples;
      return tone;
    }
    ++microphoneSamples;
    const double nowMs = emscripten_get_now();
    if (nowMs - lastTakenMs_ > NEW_RECORDING_GAP_MS) count_ = 0;
    lastTakenMs_ = nowMs;
    if (count_ == 0) return SILENCE;
    const uint8_t sample = samples_[head_];
    head_ = (head_ + 1) % CAPACITY;
    --count_;
    return sample;
  }
  void setMicrophone(bool on) {
    microphoneOn_ = on;
    count_ = 0;
  }
  // The page's samples, the oldest dropped when there is no room.
  void push(const uint8_t* samples, size_t count) {
    if (!microphoneOn_) return;
    for (size_t i = 0; i < count; ++i) {
      if (count_ == CAPACITY) {
        head_ = (head_ + 1) % CAPACITY;
        --count_;
      }
      samples_[(head_ + count_++) % CAPACITY] = samples[i];
    }
  }
  uint8_t staging[4096];
  // Of the run's recorded samples, how many came from each.
  uint64_t microphoneSamples = 0, toneSamples = 0;

 private:
  static constexpr uint8_t SILENCE = 0x80;
  WarbleSource tone_{8000};
  bool microphoneOn_ = false;
  uint8_t samples_[CAPACITY] = {};
  size_t head_ = 0, count_ = 0;
  double lastTakenMs_ = 0;
};
PageInput pageInput;

// The run's sound, kept whole as a WAV file has it; live, also handed to the page as it is made,
// less the part of a key wait's silence that the card already played while the user took their
// time.
class PageSink final : public SoundSink {
 public:
  explicit PageSink(bool live) : live_(live) {}
  void write(const int16_t* frames, size_t count) override {
    all.insert(all.end(), frames, frames + count);
    if (!live_) return;
    const size_t skipped = count < skip ? count : static_cast<size_t>(skip);
    skip -= skipped;
    if (count > skipped) pageSound(frames + skipped, static_cast<int>(count - skipped));
  }
  uint64_t skip = 0;
  std::vector<int16_t> all;

 private:
  bool live_;
};

// A run at once can have its sound made elsewhere (the page's second worker), as quavex-sim
// makes it on threads of its own while the run goes on: what the device tells the sound, and
// each time the sound is made up to, go to the page in batches of records; a module there
// replays them (SoundFromRecords) into the same renderer, so the sound is the same, byte for
// byte. The renderer is brought up to each FM register write's time as it comes, as quavex-sim's
// is, and to the bus's time at each batch, which goes at the latest after STEP_NS of device time,
// so that the other side always has sound to make while the run goes on.
struct SoundRecord {
  enum Kind : uint8_t { FM_WRITE, DAC_SAMPLE, RENDER_UNTIL, FINISH };
  uint64_t timeNs;
  Kind kind;
  uint8_t index, value;
};
// The page's, for a batch: a copy of the records' bytes.
EM_JS(void, pageSoundRecords, (const SoundRecord* records, int bytes),
      { Module.soundRecords(HEAPU8.slice(records, records + bytes)); });

class HandedSound final : public RunRenderer, private DeviceEvents, private BusObserver {
 public:
  // At most some 64 kB a batch, and a hundred batches in a whole run.
  static constexpr size_t BATCH = 4096;
  static constexpr uint64_t STEP_NS = 100000000;
  // Watches the bus's lines for its time; must outlive the run's accesses.
  HandedSound(QuavexDevice* device, VirtualBus& bus) : device_(device) {
    if (device_ != nullptr) device_->subscribe(*this);
    bus.addObserver(*this);
    records_.reserve(BATCH);
  }
  ~HandedSound() override {
    if (device_ != nullptr) device_->unsubscribe(*this);
  }
  void renderUntil(uint64_t timeNs) override { add({timeNs, SoundRecord::RENDER_UNTIL, 0, 0}); }
  void finish() override {
    records_.push_back({0, SoundRecord::FINISH, 0, 0});
    send();
  }
  // The other side's to tell.
  std::string error() const override { return {}; }

 private:
  void fmRegisterWritten(const FmRegisterWrite& write) override {
    add({write.timeNs, SoundRecord::FM_WRITE, write.index, write.value});
  }
  void samplePlayed(const TimedByte& sample) override {
    add({sample.timeNs, SoundRecord::DAC_SAMPLE, 0, sample.value});
  }
  // Everything up to a line's change has been told: the sound can be made up to it.
  bool needsEveryAccess() const override { return false; }
  void observe(const PortAccess&, uint64_t timeNs) override {
    if (timeNs < stepNs_ + STEP_NS) return;
    stepNs_ = timeNs;
    records_.push_back({timeNs, SoundRecord::RENDER_UNTIL, 0, 0});
    send();
  }
  void add(const SoundRecord& record) {
    records_.push_back(record);
    if (records_.size() == BATCH) send();
  }
  void send() {
    pageSoundRecords(records_.data(), static_cast<int>(records_.size() * sizeof(SoundRecord)));
    records_.clear();
  }
  QuavexDevice* device_;
  std::vector<SoundRecord> records_;
  uint64_t stepNs_ = 0;
};
bool soundElsewhere = false;

// The other side: a run's records replayed, batch by batch, into a renderer of its logs; the
// sound whole once the run's last batch has come.
class SoundFromRecords {
 public:
  SoundFromRecords() : renderer_(fmWrites_, dacSamples_, sink_) {}
  // Whether the run's sound is whole.
  bool replay(const SoundRecord* records, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const SoundRecord& record = records[i];
      switch (record.kind) {
        case SoundRecord::FM_WRITE:
          fmWrites_.push_back({record.timeNs, record.index, record.value});
          renderer_.renderUntil(record.timeNs);
          break;
        case SoundRecord::DAC_SAMPLE:
          dacSamples_.push_back({record.timeNs, record.value});
          break;
        case SoundRecord::RENDER_UNTIL:
          renderer_.renderUntil(record.timeNs);
          break;
        case SoundRecord::FINISH:
          renderer_.finish();
          return true;
      }
    }
    return false;
  }
  std::vector<int16_t>& sound() { return sink_.all; }

 private:
  std::vector<FmRegisterWrite> fmWrites_;
  std::vector<TimedByte> dacSamples_;
  PageSink sink_{false};
  SoundRenderer renderer_;
};
std::unique_ptr<SoundFromRecords> soundFromRecords;
std::vector<SoundRecord> recordsStaging;

EM_JS(void, pageEvents, (const char* json),
      { postMessage({events : JSON.parse(UTF8ToString(json))}); });

// What the page shows of the port as the run goes: the lines as last driven and read, and the
// transactions since it last looked (resets, commands, FM writes, sample blocks, violations),
// as the bus and the device tell them, each at its device time. A block is told without one: it
// takes the time of the last line change the bus gave before it, that of its last byte's strobe
// or its last nibble's read, a microsecond or so before it closed.
class LineWatch final : public BusObserver, public DeviceEvents {
 public:
  // device: null with none on the bus, whose lines are watched all the same.
  LineWatch(QuavexDevice* device, uint16_t base) : device_(device), base_(base) {}
  ~LineWatch() {
    if (watching_ && device_ != nullptr) device_->unsubscribe(*this);
  }
  void watch(VirtualBus& bus) {
    bus.addObserver(*this);
    if (device_ != nullptr) device_->subscribe(*this);
    watching_ = true;
  }
  bool needsEveryAccess() const override { return false; }
  void observe(const PortAccess& access, uint64_t timeNs) override {
    lastChangeNs_ = timeNs;
    const uint16_t offset = static_cast<uint16_t>(access.port - base_);
    if (access.isWrite && offset == 0) data_ = access.value;
    if (!access.isWrite && offset == 1) status_ = access.value;
    if (access.isWrite && offset == 2) {
      if (access.value == port_lines::CTRL_RESET && control_ != port_lines::CTRL_RESET)
        add(resets_, timeNs, "reset", "reset");
      control_ = access.value;
    }
  }
  void commandTaken(const TimedByte& command) override {
    snprintf(piece_, sizeof piece_, "command %02Xh (%s)", command.value,
             protocol::commandName(command.value));
    add(commands_, command.timeNs, "command", piece_);
  }
  void fmRegisterWritten(const FmRegisterWrite& write) override {
    snprintf(piece_, sizeof piece_, "FM register %02Xh = %02Xh", write.index, write.value);
    add(fmWrites_, write.timeNs, "fm", piece_);
  }
  void blockClosed(bool playback, uint32_t bytes) override {
    snprintf(piece_, sizeof piece_, "%s block, %u bytes", playback ? "playback" : "recording",
             bytes);
    add(playback ? playbackBlocks_ : recordBlocks_, lastChangeNs_, "block", piece_);
  }
  void violationFound(const Violation& v) override {
    snprintf(piece_, sizeof piece_, "access %llu: %s (%02Xh)",
             static_cast<unsigned long long>(v.accessNumber), violationName(v.kind), v.value);
    add(violations_, v.timeNs, "violation", piece_);
  }
  // The lines and the new transactions, as JSON for the page, at this device time: the
  // transactions kind by kind.
  std::string report(uint64_t nowNs) {
    std::string events;
    for (std::string* kind :
         {&resets_, &commands_, &fmWrites_, &playbackBlocks_, &recordBlocks_, &violations_}) {
      if (kind->empty()) continue;
      if (!events.empty()) events += ',';
      events += *kind;
      kind->clear();
    }
    char head[128];
    snprintf(head, sizeof head, "{\"t\":%.6f,\"data\":%u,\"control\":%u,\"status\":%u,\"events\":[",
             static_cast<double>(nowNs) / 1e9, data_, control_, status_);
    return head + events + "]}";
  }

 private:
  void add(std::string& events, uint64_t timeNs, const char* kind, const char* text) {
    char line[224];
    snprintf(line, sizeof line, "%s{\"t\":%.6f,\"kind\":\"%s\",\"text\":\"%s\"}",
             events.empty() ? "" : ",", static_cast<double>(timeNs) / 1e9, kind, text);
    events += line;
  }
  QuavexDevice* device_;
  uint16_t base_;
  bool watching_ = false;
  uint64_t lastChangeNs_ = 0;
  uint8_t data_ = 0, control_ = port_lines::CTRL_IDLE, status_ = 0;
  char piece_[160];
  std::string resets_, commands_, fmWrites_, playbackBlocks_, recordBlocks_, violations_;
};

// Live: at each pacing step of device time the sound so far has gone to the page and the run
// waits for the wall clock, as quavex-sim --play paces itself; every few steps (some 40 ms of
// device time, as often as a page can show it) the page is shown the port.
class PageClock final : public WallClock {
 public:
  static constexpr int STEPS_PER_REPORT = 10;
  explicit PageClock(LineWatch& lines) : lines_(lines) {}
  void waitFor(uint64_t deviceNs) override {
    if (++steps_ % STEPS_PER_REPORT == 0) pageEvents(lines_.report(deviceNs).c_str());
    pagePace(static_cast<double>(deviceNs) / 1e9);
  }

 private:
  LineWatch& lines_;
  int steps_ = 0;
};

// The program's console: its messages as standard output has them, the digits as the screen
// shows them, and both in the terminal's order. Live, each goes to the page as it is written and
// the key wait waits for the page's key; at once, the key comes at once, the wait taking
// quavex-sim's key delay of device time.
class PageConsole final : public Console {
 public:
  PageConsole(bool live, uint64_t keyDelayNs, RunBuilder& run, PageSink& sink)
      : live_(live), keyDelayNs_(keyDelayNs), run_(run), sink_(sink) {}
  void writeText(const char* message) override {
    std::string text;
    for (const char* c = message; *c != '$' && *c != '\0'; ++c) text += *c;
    output += text;
    panel += text;
    if (live_) pageWriteText(text.c_str());
  }
  void teletype(char character) override {
    screen += character;
    panel += character;
    if (live_) pageTeletype(static_cast<unsigned char>(character));
  }
  void waitKey() override {
    if (!live_) return run_.bus().passTime(keyDelayNs_);
    // Everything before the wait goes to the card now; what it still has queued plays on.
    run_.renderSound();
    const uint64_t waitedNs = static_cast<uint64_t>(pageWaitKey()) * 1000000;
    // Frames to device time rounded down, so that back in frames the figure is the page's own.
    const uint64_t playedFromQueueNs =
        static_cast<uint64_t>(pagePlayedFromQueue()) * 1000000000 / SoundRenderer::OUTPUT_RATE_HZ;
    const uint64_t skip =
        unplayedWaitNs(waitedNs, playedFromQueueNs) * SoundRenderer::OUTPUT_RATE_HZ / 1000000000;
    pageKeyWaitSkipped(static_cast<double>(skip));
    sink_.skip += skip;
    run_.bus().passTime(waitedNs);
    run_.renderSound();
  }
  [[noreturn]] void exitProgram(uint8_t code) override {
    exitCode = code;
    longjmp(end, 1);
  }
  std::string output;  // standard output: the program's messages
  std::string screen;  // what went straight to the screen: the version digits
  std::string panel;   // both, in the order the terminal shows them
  int exitCode = -1;
  jmp_buf end;

 private:
  bool live_;
  uint64_t keyDelayNs_;
  RunBuilder& run_;
  PageSink& sink_;
};

// quavex-sim's exit code for the program's (one that kept to the protocol, or not).
int simExitCode(int programCode, uint64_t violations) {
  return programCode != 0 ? programCode : violations != 0 ? sim_exit::VIOLATIONS : 0;
}

// The run's report as quavex-sim writes it with --report, the page's sound and port lines
// named as it names their downloads.
std::string runReport(RunBuilder& run, int programCode) {
  SimReportFields fields;
  uint64_t violations = 0;
  for (int i = 0; i < run.deviceCount() && i < 2; ++i) {
    fields.devices[i] = &run.device(i);
    fields.basePorts[i] = run.basePortOf(i);
    violations += run.device(i).violationCount();
  }
  fields.deviceCount = run.deviceCount();
  fields.deviceTimeS = static_cast<double>(run.bus().nowNs()) / 1e9;
  fields.portAccesses = run.bus().accessCount();
  const int exitCode = simExitCode(programCode, violations);
  MemoryFile file;
  {
    JsonReport report(file.file());
    writeReportHead(report, "quavex-sim", QUAVEX_VERSION, exitCode, sim_exit::meaning(exitCode), 0);
    writeSimFields(report, fields);
    report.field("outputs", "{\n    \"wav\": " + jsonString("quavex-demo.wav") +
                                ",\n    \"vcd\": " + jsonString("quavex-demo.vcd") + "\n  }");
    writeSimDevices(report, fields);
    report.close();
  }
  return file.bytes();
}

QuavexSettings settingsWith(double unplugAfter, int busyStuckFrom, int slowFactor, int neverReady) {
  QuavexSettings settings;
  settings.unplugAfterAccesses = static_cast<uint64_t>(unplugAfter);
  settings.busyStuckFrom = static_cast<uint32_t>(busyStuckFrom);
  settings.busyFactor = slowFactor > 0 ? static_cast<uint32_t>(slowFactor) : 1;
  settings.neverBlockReady = neverReady != 0;
  return settings;
}

// One whole run, kept in lastRun; live, paced and shown on the page as it goes. With a trace,
// the run writes it (as quavex-sim --trace does) and nothing else is kept.
int runDemo(const QuavexSettings& settings, bool noDevice, bool live, SampleSource& input,
            uint64_t keyDelayNs, MemoryFile* trace = nullptr) {
  PageSink sink(live);
  MemoryFile vcd;
  RunBuilder run;
  if (trace != nullptr) run.traceTo(trace->file(), false);
  if (!noDevice) run.addDevice(settings, &input);
  QuavexDevice* device = run.soundDevice(STANDARD_PROBES);
  // A trace's run keeps nothing but the trace.
  if (trace == nullptr && !live && soundElsewhere) {
    run.soundBy(std::make_unique<HandedSound>(device, run.bus()));
  } else if (trace == nullptr) {
    run.soundTo(sink, device);
  }
  run.dumpLinesTo(vcd.file(), protocol::STANDARD_PORT_ADDRESSES[0]);
  // The port view watches only the lines' changes, so that the bus keeps its short ways for
  // the rest; at once, the page is shown it when the run has ended.
  LineWatch lines(device, protocol::STANDARD_PORT_ADDRESSES[0]);
  lines.watch(run.bus());
  PageClock clock(lines);
  if (live) run.paceTo(clock);
  PageConsole console(live, keyDelayNs, run, sink);
  const auto buffer = std::make_unique<SoundBuffer>();
  // The program ends through the console, which jumps back here.
  if (setjmp(console.end) == 0) runDemoProgram(run.bus(), console, *buffer, STANDARD_PROBES);
  run.end(SOUND_TAIL_NS);
  lastRun.lines = lines.report(run.bus().nowNs());
  if (live) pageEvents(lastRun.lines.c_str());
  run.finishOutputs();
  if (trace != nullptr) {
    lastRun.trace = trace->bytes();
    return console.exitCode;
  }
  lastRun.report = runReport(run, console.exitCode);
  lastRun.output = console.output;
  lastRun.screen = console.screen;
  lastRun.panel = console.panel;
  lastRun.exitCode = console.exitCode;
  lastRun.deviceTimeNs = run.bus().nowNs();
  lastRun.accesses = run.bus().accessCount();
  lastRun.violations = device != nullptr ? device->violationCount() : 0;
  lastRun.sound = std::move(sink.all);
  lastRun.vcd = vcd.bytes();
  return lastRun.exitCode;
}

}  // namespace

extern "C" {

// A run paced to the wall clock, its console and sound handed to the page as they come, the
// key awaited from the user; returns the exit code when the run has ended.
// The device records the warbling tone until the page says it has a microphone
// (quavex_microphone_on) and from then on what it hands over (quavex_microphone_push).
EMSCRIPTEN_KEEPALIVE int quavex_live(int noDevice, double unplugAfter, int busyStuckFrom,
                                     int slowFactor, int neverBlockReady) {
  const QuavexSettings settings =
      settingsWith(unplugAfter, busyStuckFrom, slowFactor, neverBlockReady);
  pageInput.restart(settings.sampleRateHz);
  return runDemo(settings, noDevice != 0, true, pageInput, 0);
}

// One whole run at once; the faults as quavex-sim's options have them (0: none).
EMSCRIPTEN_KEEPALIVE int quavex_run(int noDevice, double unplugAfter, int busyStuckFrom,
                                    int slowFactor, int neverBlockReady) {
  const QuavexSettings settings =
      settingsWith(unplugAfter, busyStuckFrom, slowFactor, neverBlockReady);
  WarbleSource warble(settings.sampleRateHz);
  return runDemo(settings, noDevice != 0, false, warble, KEY_DELAY_NS);
}

// The trace of a run at once whose key wait took keyDelayMs of device time (a live run's, to
// trace it as it went), as quavex-sim --key-delay-ms keyDelayMs --trace writes it.
EMSCRIPTEN_KEEPALIVE int quavex_trace(int noDevice, double unplugAfter, int busyStuckFrom,
                                      int slowFactor, int neverBlockReady, double keyDelayMs) {
  const QuavexSettings settings =
      settingsWith(unplugAfter, busyStuckFrom, slowFactor, neverBlockReady);
  WarbleSource warble(settings.sampleRateHz);
  MemoryFile trace;
  return runDemo(settings, noDevice != 0, false, warble,
                 static_cast<uint64_t>(keyDelayMs) * 1000000, &trace);
}
EMSCRIPTEN_KEEPALIVE const char* quavex_trace_text() {
  return lastRun.trace.c_str();
}
EMSCRIPTEN_KEEPALIVE double quavex_trace_bytes() {
  return double(lastRun.trace.size());
}
// Frees the trace, which can be tens of megabytes.
EMSCRIPTEN_KEEPALIVE void quavex_trace_free() {
  std::string().swap(lastRun.trace);
}
EMSCRIPTEN_KEEPALIVE const char* quavex_report() {
  return lastRun.report.c_str();
}

// Runs at once from now on have their sound made elsewhere (on), the records of each handed to
// the page's Module.soundRecords, or in the module (off, as at first); quavex_sound_frames then
// counts none.
EMSCRIPTEN_KEEPALIVE void quavex_sound_elsewhere(int on) {
  soundElsewhere = on != 0;
}
// The other side: where the page puts a batch of so many bytes, and the call that replays it.
// Once the run's last batch is replayed (it returns 1) the run's sound is quavex_sound's.
EMSCRIPTEN_KEEPALIVE void* quavex_sound_records_staging(int bytes) {
  recordsStaging.resize(static_cast<size_t>(bytes) / sizeof(SoundRecord));
  return recordsStaging.data();
}
EMSCRIPTEN_KEEPALIVE int quavex_sound_records(int bytes) {
  if (soundFromRecords == nullptr) soundFromRecords = std::make_unique<SoundFromRecords>();
  if (!soundFromRecords->replay(recordsStaging.data(),
                                static_cast<size_t>(bytes) / sizeof(SoundRecord)))
    return 0;
  lastRun.sound = std::move(soundFromRecords->sound());
  soundFromRecords.reset();
  return 1;
}

// Where the page puts microphone samples, and the call that takes the first `count` of them.
EMSCRIPTEN_KEEPALIVE uint8_t* quavex_microphone_staging() {
  return pageInput.staging;
}
EMSCRIPTEN_KEEPALIVE void quavex_microphone_push(int count) {
  pageInput.push(pageInput.staging, static_cast<size_t>(count));
}
// The page has a microphone (on), or has lost it: the tone goes on from there.
EMSCRIPTEN_KEEPALIVE void quavex_microphone_on(int on) {
  pageInput.setMicrophone(on != 0);
}
// Of the live run's recording, the samples from the microphone and from the tone.
EMSCRIPTEN_KEEPALIVE double quavex_microphone_samples() {
  return double(pageInput.microphoneSamples);
}
EMSCRIPTEN_KEEPALIVE double quavex_tone_samples() {
  return double(pageInput.toneSamples);
}

// The program's steps, for the page's progress (JSON): the scale's notes, the clip's blocks and
// the recording's, and how long a block plays at the device's rate.
EMSCRIPTEN_KEEPALIVE const char* quavex_steps() {
  static char steps[160];
  const unsigned block = DeviceLink::BLOCK_SIZE;
  snprintf(steps, sizeof steps,
           "{\"notes\":%u,\"clipBlocks\":%u,\"recordBlocks\":%u,\"blockSeconds\":%.6f}",
           unsigned{FM_SCALE_LENGTH}, (BUILTIN_CLIP_LENGTH + block - 1) / block,
           (SAMPLE_CAPACITY + block - 1) / block,
           static_cast<double>(block) / QuavexSettings().sampleRateHz);
  return steps;
}

EMSCRIPTEN_KEEPALIVE const char* quavex_output() {
  return lastRun.output.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* quavex_screen() {
  return lastRun.screen.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* quavex_panel() {
  return lastRun.panel.c_str();
}
// How far a live run keeps the device ahead of the wall clock, as quavex-sim --play does.
EMSCRIPTEN_KEEPALIVE double quavex_live_lead_s() {
  return static_cast<double>(LIVE_LEAD_NS) / 1e9;
}
EMSCRIPTEN_KEEPALIVE double quavex_device_time_ns() {
  return double(lastRun.deviceTimeNs);
}
EMSCRIPTEN_KEEPALIVE double quavex_accesses() {
  return double(lastRun.accesses);
}
EMSCRIPTEN_KEEPALIVE double quavex_violations() {
  return double(lastRun.violations);
}
// The port view at the end of the run: the lines and, at once, every transaction (JSON).
EMSCRIPTEN_KEEPALIVE const char* quavex_lines() {
  return lastRun.lines.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* quavex_vcd() {
  return lastRun.vcd.c_str();
}
EMSCRIPTEN_KEEPALIVE double quavex_vcd_bytes() {
  return double(lastRun.vcd.size());
}
EMSCRIPTEN_KEEPALIVE const int16_t* quavex_sound() {
  return lastRun.sound.data();
}
EMSCRIPTEN_KEEPALIVE double quavex_sound_frames() {
  return double(lastRun.sound.size());
}

}  // extern "C"
