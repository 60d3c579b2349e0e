// SPDX-License-Identifier: GPL-2.0-or-later
// The order of everything a whole run does, what the user sees and what the device sees, side
// by side in one sequence, compared in full with the sequence the program's steps give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/demo_program.h"
#include "device/virtual_bus.h"
#include "tests/support/simulated_run.h"
#include "tests/support/traffic.h"

namespace {

std::string printable(const char* message) {
  std::string text;
  for (; *message != '$'; ++message) {
    if (*message == '\r')
      text += "\\r";
    else if (*message == '\n')
      text += "\\n";
    else
      text += *message;
  }
  return text;
}

// The run as one sequence of events. The device's side is read off the port lines of the
// device at `base` as the device sees them: a reset and the byte the program took as its answer,
// command bytes, FM register writes and the FM status read, pauses (the data latch read over and
// over), each ready report the program got, and sample blocks sent or read with their sizes.
class RunRecorder final : public BusObserver, public Console {
 public:
  RunRecorder(Console& console, uint16_t base) : console_(console), base_(base) {}

  void observe(const PortAccess& access, uint64_t) override {
    if (access.port < base_ || access.port > base_ + 2) {
      // A probe at another address: only its reset and answer matter here.
      observeProbe(access);
      return;
    }
    const uint16_t offset = static_cast<uint16_t>(access.port - base_);
    if (offset == 0 && !access.isWrite) {
      if (!pausing_) flush(), add("pause");
      pausing_ = true;
      return;
    }
    pausing_ = false;
    if (offset == 0) {
      data_ = access.value;
    } else if (offset == 2 && access.isWrite) {
      controlWritten(access.value);
    } else if (offset == 1 && !access.isWrite) {
      statusRead(access.value);
    }
    afterControlWrite_ = offset == 2 && access.isWrite;
  }

  void writeText(const char* message) override {
    flush();
    add("text \"" + printable(message) + "\"");
    console_.writeText(message);
  }
  void teletype(char character) override {
    flush();
    add(std::string("screen ") + character);
    console_.teletype(character);
  }
  void waitKey() override {
    flush();
    add("key");
    console_.waitKey();
  }
  [[noreturn]] void exitProgram(uint8_t code) override {
    flush();
    add("exit " + std::to_string(code));
    console_.exitProgram(code);
    __builtin_unreachable();  // exitProgram does not return, through the interface too
  }

  std::vector<std::string> events;

 private:
  void add(const std::string& event) { events.push_back(event); }

  // Ends a block in progress: its bytes are one event.
  void flush() {
    if (samplesOut_ > 0) add("block out " + std::to_string(samplesOut_));
    if (samplesIn_ > 0) add("block in " + std::to_string(samplesIn_));
    samplesOut_ = samplesIn_ = 0;
  }

  void controlWritten(uint8_t value) {
    if (value == control_) return;
    if (resetting_ && value != 0x04 && value != 0x06 && value != 0x05) {
      add("reset: no answer");
      resetting_ = false;
    }
    control_ = value;
    switch (value) {
      case 0x0F:
        flush();
        add("reset");
        resetting_ = true;
        sawHigh_ = false;
        break;
      case 0x0D:
        flush();
        add("command " + hex2(data_));
        if (data_ == 0x5A && (lastCommand_ == 0x42 || lastCommand_ == 0x52))
          running_ = lastCommand_;
        if (data_ == 0x10) running_ = 0;
        lastCommand_ = data_;
        replyHigh_ = -1;
        break;
      case 0x07:
        ++samplesOut_;
        break;
      case 0x09:
        fmIndex_ = data_;
        break;
      case 0x03:
        flush();
        add("fm " + hex2(fmIndex_) + "=" + hex2(data_));
        break;
      case 0x08:
        flush();
        add("fm status read");
        break;
      default:
        break;
    }
  }

  void statusRead(uint8_t value) {
    const uint8_t nibble = static_cast<uint8_t>(value >> 4);
    // A block-ready test comes right after its control writes; a busy poll after a data byte.
    if (control_ == 0x05 && running_ != 0 && afterControlWrite_ && (value & 0x10)) {
      flush();
      add("ready");
      return;
    }
    if (resetting_) {
      // The answer: high nibble under 04h once the byte is there, low under 06h.
      if (control_ == 0x04 && (value & 0x08)) high_ = nibble, sawHigh_ = true;
      if (control_ == 0x06 && sawHigh_) {
        add("answer " + hex2(static_cast<unsigned>(high_ << 4 | nibble)));
        resetting_ = false;
      }
      return;
    }
    if (running_ == 0x52) {
      // A recorded sample is taken when its low nibble is read, under 06h.
      if (control_ == 0x06) ++samplesIn_;
      return;
    }
    if (lastCommand_ == 0x11) {
      // A reply byte: high nibble under 06h, low under the 04h that follows it.
      if (control_ == 0x06) replyHigh_ = nibble;
      if (control_ == 0x04 && replyHigh_ >= 0) {
        add("reply " + hex2(static_cast<unsigned>(replyHigh_ << 4 | nibble)));
        replyHigh_ = -1;
      }
    }
  }

  // Other addresses: the probes of detection, as a handshake there gives them.
  void observeProbe(const PortAccess& access) {
    const bool control = (access.port & 3) == 2, status = (access.port & 3) == 1;
    if (access.isWrite && control && access.value == 0x0F && probeControl_ != 0x0F) {
      char at[16];
      snprintf(at, sizeof at, "%03Xh", access.port - 2);
      add(std::string("reset at ") + at);
      probeAnswer_ = true;
    }
    if (access.isWrite && control) probeControl_ = access.value;
    if (!access.isWrite && status && probeControl_ == 0x06 && probeAnswer_) {
      // An empty bus reads FFh: both nibbles are Fh.
      add("answer " + hex2(access.value));
      probeAnswer_ = false;
    }
  }

  Console& console_;
  uint16_t base_;
  uint8_t control_ = 0x05, data_ = 0, fmIndex_ = 0, lastCommand_ = 0, running_ = 0;
  uint8_t probeControl_ = 0;
  bool probeAnswer_ = false;
  bool pausing_ = false, resetting_ = false, sawHigh_ = false, afterControlWrite_ = false;
  uint8_t high_ = 0;
  int replyHigh_ = -1;
  uint32_t samplesOut_ = 0, samplesIn_ = 0;
};

// The expected sequence, in the program's own steps.
class Expected {
 public:
  Expected& text(const std::string& message) { return add("text \"" + message + "\""); }
  Expected& add(const std::string& event) {
    events.push_back(event);
    return *this;
  }
  Expected& resetAnswered(const std::string& answer) {
    return add("reset").add("answer " + answer);
  }
  Expected& command(uint8_t byte) { return add("command " + hex2(byte)); }
  Expected& fm(uint8_t index, uint8_t value) {
    return add("fm " + hex2(index) + "=" + hex2(value));
  }
  // Nine register writes, then a pause.
  Expected& note(uint8_t frequencyLow, uint8_t blockAndHigh) {
    fm(0x20, 0x2F).fm(0x40, 0x00).fm(0x60, 0xF0).fm(0x80, 0x06).fm(0xA0, frequencyLow);
    fm(0xC0, 0x01).fm(0xE0, 0x00).fm(0xB0, blockAndHigh | 0x20).fm(0xB0, blockAndHigh);
    return add("pause");
  }
  Expected& fmDemo() {
    text("\\r\\nFM demo...").add("fm status read");
    const uint16_t scale[] = {0x0D56, 0x0D6B, 0x0D80, 0x0D97, 0x0DB0, 0x0DC9,
                              0x0DE4, 0x0E01, 0x0E20, 0x0E40, 0x0E63, 0x0E87};
    for (uint16_t word : scale)
      note(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8));
    return *this;
  }
  // Blocks of 256 and the rest; playback: each block then its ready report.
  Expected& playback(uint32_t length) {
    text("\\r\\nPCM playback demo...").command(0x42).command(0x5A);
    for (uint32_t left = length; left > 0; left -= std::min(left, 256u))
      add("block out " + std::to_string(std::min(left, 256u))).add("ready");
    return command(0x10);
  }
  // Recording: each ready report then its block.
  Expected& record(uint32_t length) {
    text("\\r\\nPCM Record demo. Type a key to start...").add("key");
    text("\\r\\nNow recording...").command(0x52).command(0x5A);
    for (uint32_t left = length; left > 0; left -= std::min(left, 256u))
      add("ready").add("block in " + std::to_string(std::min(left, 256u)));
    return command(0x10);
  }
  Expected& banner() {
    return text(
        "\\r\\nKestrane Quavex Demonstration Program.\\r\\nFM synthesis, PCM playback and PCM "
        "recording on the parallel port.\\r\\n");
  }
  Expected& foundAndVersion() {
    resetAnswered("5A").text("Quavex detected at 378h!\\r\\n").add("pause");
    text("Quavex, version ").command(0x11).add("reply 01").add("screen 0").add("screen 1");
    return add("reply 10").add("screen 1").add("screen 0").text("\\r\\n");
  }
  std::vector<std::string> events;
};

// The first event that differs, with a few around it.
void expectSameSequence(const std::vector<std::string>& actual,
                        const std::vector<std::string>& expected) {
  size_t first = 0;
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
    ++first;
  if (first == actual.size() && first == expected.size()) return;
  std::string context;
  const size_t from = first < 4 ? 0 : first - 4;
  for (size_t i = from; i < first + 4; ++i) {
    context += "\n  " + std::to_string(i) + ": " + (i < actual.size() ? actual[i] : "(end)") +
               "    expected: " + (i < expected.size() ? expected[i] : "(end)") +
               (i == first ? "   <<<" : "");
  }
  ADD_FAILURE() << "the run differs at event " << first << " of " << expected.size() << ":"
                << context;
}

// A port between the program and the bus that holds the busy bit up from a chosen moment until
// the program repairs the link with a reset: a device busy too long once, that the program must
// recover from. The device itself sees nothing of it.
class BusyOnce final : public PortIo {
 public:
  BusyOnce(PortIo& bus, std::function<bool(uint16_t, uint8_t)> startsOnWrite)
      : bus_(bus), startsOnWrite_(std::move(startsOnWrite)) {}
  uint8_t inByte(uint16_t port) override {
    const uint8_t value = bus_.inByte(port);
    return holding_ && (port & 3) == 1 ? static_cast<uint8_t>(value | 0x80) : value;
  }
  void outByte(uint16_t port, uint8_t value) override {
    if (holding_ && (port & 3) == 2 && value == 0x0F) holding_ = false, done_ = true;
    if (!done_ && !holding_ && startsOnWrite_(port, value)) holding_ = true;
    bus_.outByte(port, value);
  }

 private:
  PortIo& bus_;
  std::function<bool(uint16_t, uint8_t)> startsOnWrite_;
  bool holding_ = false, done_ = false;
};

class RunOrder : public ::testing::Test {
 protected:
  std::vector<std::string> runOn(PortIo& port, uint16_t base = 0x378) {
    RunRecorder recorder(run.console, base);
    run.bus.addObserver(recorder);
    run.console.endsProgram([&] { runDemoProgram(port, recorder, *run.buffer, STANDARD_PROBES); });
    return recorder.events;
  }
  SimulatedRun run;
};

TEST_F(RunOrder, AWholeRunInTheOrderOfTheProgramsSteps) {
  run.addDevice(0x378);
  Expected expected;
  expected.banner().foundAndVersion().fmDemo().playback(7465).record(18729).playback(18729);
  expected.text("\\r\\nAll done\\r\\n").add("exit 0");
  expectSameSequence(runOn(run.bus), expected.events);
}

// Held busy once before the play command is taken, and once before the fifth FM register write
// of the first note: the repair (a reset, answered) comes inside that exchange, which then goes
// through as if nothing happened.
TEST_F(RunOrder, RecoveriesInsideACommandAndAnFmWrite) {
  run.addDevice(0x378);
  int fmRestStates = 0;
  BusyOnce command(run.bus,
                   [](uint16_t port, uint8_t value) { return port == 0x378 && value == 0x42; });
  BusyOnce fmWrite(command, [&](uint16_t port, uint8_t value) {
    // Each FM register write writes the resting state six times, the first two before it waits.
    return port == 0x37A && value == 0x01 && ++fmRestStates == 6 * 4 + 1;
  });
  Expected expected;
  expected.banner().foundAndVersion();
  expected.text("\\r\\nFM demo...").add("fm status read");
  expected.fm(0x20, 0x2F).fm(0x40, 0x00).fm(0x60, 0xF0).fm(0x80, 0x06);
  expected.resetAnswered("5A").fm(0xA0, 0x56).fm(0xC0, 0x01).fm(0xE0, 0x00);
  expected.fm(0xB0, 0x2D).fm(0xB0, 0x0D).add("pause");
  const uint16_t rest[] = {0x0D6B, 0x0D80, 0x0D97, 0x0DB0, 0x0DC9, 0x0DE4,
                           0x0E01, 0x0E20, 0x0E40, 0x0E63, 0x0E87};
  for (uint16_t word : rest)
    expected.note(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8));
  expected.text("\\r\\nPCM playback demo...").resetAnswered("5A").command(0x42).command(0x5A);
  for (uint32_t left = 7465; left > 0; left -= std::min(left, 256u))
    expected.add("block out " + std::to_string(std::min(left, 256u))).add("ready");
  expected.command(0x10).record(18729).playback(18729).text("\\r\\nAll done\\r\\n").add("exit 0");
  expectSameSequence(runOn(fmWrite), expected.events);
}

TEST_F(RunOrder, NoDeviceThreeProbesThenNotDetected) {
  Expected expected;
  expected.banner();
  for (const char* at : {"378h", "278h", "3BCh"})
    expected.add(std::string("reset at ") + at).add("answer FF");
  expected.text("Quavex not detected!\\r\\n").add("exit 0");
  expectSameSequence(runOn(run.bus, 0x3FC), expected.events);
}

// Unplugged after the tenth block of the clip: the lines float high, so every later block is
// reported ready; the stop command then finds the device busy for good, the program repairs the
// link three times (each reset answered FFh) and gives the device up.
TEST_F(RunOrder, LostInTheMiddleOfPlayback) {
  // Where the tenth ready report of the clip falls, from a run of the same device.
  uint64_t tenthReady = 0;
  {
    SimulatedRun probe;
    probe.addDevice(0x378);
    struct CountReady final : BusObserver {
      void observe(const PortAccess& access, uint64_t) override {
        ++accesses;
        if (access.port == 0x378 && access.isWrite && access.value == 0x42) playing = true;
        if (playing && access.port == 0x379 && (access.value & 0x10) && ++ready == 10 && at == 0)
          at = accesses;
      }
      uint64_t accesses = 0, ready = 0, at = 0;
      bool playing = false;
    } counter;
    probe.bus.addObserver(counter);
    probe.run();
    tenthReady = counter.at;
  }
  ASSERT_GT(tenthReady, 0u);
  QuavexSettings settings;
  settings.unplugAfterAccesses = tenthReady;
  run.addDevice(settings);
  Expected expected;
  expected.banner().foundAndVersion().fmDemo();
  expected.text("\\r\\nPCM playback demo...").command(0x42).command(0x5A);
  for (uint32_t left = 7465; left > 0; left -= std::min(left, 256u))
    expected.add("block out " + std::to_string(std::min(left, 256u))).add("ready");
  for (int repair = 0; repair < 3; ++repair) expected.resetAnswered("FF");
  expected.text("\\r\\nQuavex lost: the device stopped answering.\\r\\n").add("exit 1");
  expectSameSequence(runOn(run.bus), expected.events);
}

}  // namespace
