// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <vector>

#include "device/device_events.h"
#include "device/sample_source.h"
#include "device/violations.h"
#include "protocol/port_lines.h"
#include "protocol/protocol.h"

// How a software Quavex is built, and the faults it can be made to have.
struct QuavexSettings {
  // 8 kHz: the classic rate for 8-bit PCM; a 256-byte block lasts 32 ms, which leaves the host
  // a wide margin (sending a block takes about 1 ms of 1 us port accesses), and the 18,729-byte
  // recording is 2.3 s of sound.
  uint32_t sampleRateHz = 8000;
  uint8_t version[protocol::VERSION_REPLY_BYTES] = {0x01, 0x10};
  uint8_t identification = 0x5A;
  // The busy periods the host polls for (after a command byte or an FM value) are multiplied by
  // this: a slow device. The FM chip's own short busy after an index is the chip's and stays:
  // the host never polls for it, it relies on its next four port accesses outlasting it.
  uint32_t busyFactor = 1;
  // From the N-th command byte or FM register write on (1 = the first), the busy bit stays up
  // for good; 0 never.
  uint32_t busyStuckFrom = 0;
  bool neverBlockReady = false;
  bool answersVersion = true;
  // After this many port accesses on the bus the device is unplugged: its status lines float
  // high (FFh) and it takes nothing more; 0 never.
  uint64_t unplugAfterAccesses = 0;
};

// One port access as the bus makes it.
struct BusCycle {
  uint64_t timeNs;
  uint64_t number;  // 1 for the first access of the run
};

// Told the lines of each status read the device works out (the reads it answers from the lines
// the read before found read the same): a watch of the lines' changes.
class StatusReads {
 public:
  virtual void statusLinesRead(uint8_t lines) = 0;

 protected:
  ~StatusReads() = default;
};

// The Quavex, from the device's side of the parallel port: it sees the data and control lines
// the host drives and drives the status lines. It has no clock of its own; the bus gives every
// access its time, and the device catches up with its sample clock and busy periods then.
class QuavexDevice {
 public:
  // Busy periods. FM ones are the YM3812's: 12 and 84 cycles of its 3.579545 MHz clock.
  static constexpr uint64_t COMMAND_BUSY_NS = 15000;  // a guess at the controller's pace
  static constexpr uint64_t FM_INDEX_BUSY_NS =
      uint64_t{protocol::FM_INDEX_BUSY_CYCLES} * 1000000000 / protocol::FM_CLOCK_HZ;
  static constexpr uint64_t FM_VALUE_BUSY_NS =
      uint64_t{protocol::FM_VALUE_BUSY_CYCLES} * 1000000000 / protocol::FM_CLOCK_HZ;
  // How long after the reset lines are released the identification shows (a guess).
  static constexpr uint64_t IDENTIFY_DELAY_NS = 25000;
  // How long a reply byte takes to be ready after its command, or after the previous byte.
  static constexpr uint64_t REPLY_DELAY_NS = 40000;
  static constexpr uint32_t BLOCK_BYTES = protocol::BLOCK_BYTES;
  // Two blocks: the device can take the next block while it plays the one before.
  static constexpr uint32_t PLAYBACK_FIFO_BYTES = 512;
  static constexpr uint32_t RECORD_FIFO_BYTES = 1024;
  // The YM3812 status byte with no timer running (a guess at what the low bits read).
  static constexpr uint8_t FM_STATUS_IDLE = 0x06;
  static constexpr uint8_t DAC_SILENCE = 0x80;

  QuavexDevice(const QuavexSettings& settings, SampleSource& input);

  // What the port drives and reads, line by line, at a port access. Each access the device
  // takes begins with catchUp: its sample clock and busy periods catch up with the access.
  void catchUp(BusCycle cycle) {
    accessNumber_ = cycle.number;
    accessTimeNs_ = cycle.timeNs;
    advanceTo(cycle.timeNs);
  }
  // The five status lines the device drives, in bits 7 to 3 as the status register shows them
  // (bits 2 to 0 are 0: no line drives them). Reading them has effects: the read can grant a
  // sample block, move a byte's nibble handshake on, or be a violation; peekStatus shows the
  // same lines without them. The host's polls (in the idle and FM rest states, with nothing due)
  // are answered from the lines the read before found, while they hold.
  uint8_t statusLines(BusCycle cycle) {
    if (cycle.timeNs < steadyUntilNs_ && cycle.number <= unplugAfterAccess_) {
      accessNumber_ = cycle.number;
      accessTimeNs_ = cycle.timeNs;
      return steadyLines_;
    }
    return statusLinesLongWay(cycle);
  }
  // The watch told of the status reads (null: none), from the next read on, which the device
  // works out.
  void watchStatusReads(StatusReads* reads) {
    statusReads_ = reads;
    steadyUntilNs_ = 0;
  }
  // The port drives the control lines (bits 3 to 0 as the control register holds them) with
  // these data lines standing; after catchUp. True when driving the same lines again changes
  // nothing (they are a line state the device knows).
  bool controlLines(uint8_t lines, uint8_t dataLines, BusCycle cycle);
  // The last access the device takes before it is unplugged (UINT64_MAX: never).
  uint64_t unplugAfterAccess() const { return unplugAfterAccess_; }
  // A misuse of the port the device is told of by the port (a write to the status register,
  // control bits that drive no line), in the same log as its own; after catchUp.
  void reportViolation(ViolationKind kind, uint8_t value) { violation(kind, value); }

  // Runs the sample clock up to the given time with no access: time passing with the host
  // doing something else (waiting for a key, say).
  void advanceTo(uint64_t timeNs) {
    if (nextTickNs_ <= timeNs) runClockTo(timeNs);
  }
  // When the device will have nothing more to play, given no further access.
  uint64_t quietAtNs() const;

  // Those told of what happens in the device, at most MAX_SUBSCRIBERS; each must unsubscribe
  // before it goes.
  static constexpr int MAX_SUBSCRIBERS = 4;
  void subscribe(DeviceEvents& events) {
    if (subscriberCount_ < MAX_SUBSCRIBERS) subscribers_[subscriberCount_++] = &events;
  }
  void unsubscribe(DeviceEvents& events);

  const std::vector<Violation>& violations() const { return violations_; }
  uint64_t violationCount() const { return violationCount_; }
  // Withdraws the violations found since there were `count`: accesses that were not the
  // program's made them (the kernel's driver restoring the port on a claim).
  void withdrawViolationsSince(uint64_t count);

  // The device's own state; what it did, it tells its subscribers (a DeviceLog keeps it).
  const uint8_t* fmRegisters() const { return fmRegisters_; }
  uint64_t underruns() const { return underruns_; }
  uint64_t overruns() const { return overruns_; }

 private:
  enum class Run : uint8_t { None, Playback, Recording };

  class Fifo {
   public:
    void clear() { head_ = count_ = 0; }
    uint32_t size() const { return count_; }
    bool push(uint8_t value, uint32_t capacity);
    uint8_t front() const { return bytes_[head_]; }
    void pop();

   private:
    static constexpr uint32_t STORAGE = 1024;
    uint8_t bytes_[STORAGE] = {};
    uint32_t head_ = 0;
    uint32_t count_ = 0;
  };

  // An empty or full FIFO at a tick is the host's fault only when the device would have taken
  // or given a block: not once it is unplugged (its clock runs on, the host no longer reaches
  // it), nor when it withholds its ready report.
  // Once unplugged, the device takes nothing more and its status lines float high.
  bool unplugged(BusCycle cycle) const { return cycle.number > unplugAfterAccess_; }
  bool hostsFault() const { return accessNumber_ <= unplugAfterAccess_ && blockReadyNow(); }
  bool busy(uint64_t timeNs) const { return stuckBusy_ || timeNs < busyUntilNs_; }
  void startBusy(uint64_t timeNs, uint64_t periodNs, bool slowed = true);
  void countBusyEvent();
  void violation(ViolationKind kind, uint8_t value = 0);
  // What a status read would do besides showing the lines.
  enum class StatusEffect : uint8_t {
    None,
    GrantBlock,         // the ready report: the block before it is closed, the next granted
    ReplyHighNibble,    // the first nibble of a reply byte is taken
    ReplyLowNibble,     // and then its second
    IdentityLowNibble,  // the second nibble of the identification
    RecordedLowNibble,  // the second nibble of a recorded sample
    NothingRecorded,    // a recorded nibble read with none captured: a violation
    NoReplyReady,       // a reply's first nibble read with none ready: a violation
  };
  struct StatusRead {
    uint8_t lines;
    StatusEffect effect;
  };
  // What the status lines show at this access, changing nothing; the sample clock must have
  // caught up with it.
  StatusRead peekStatus(BusCycle cycle) const;
  StatusRead peekRecorded(bool low) const;
  [[gnu::noinline]] uint8_t statusLinesLongWay(BusCycle cycle);
  // After a read with no effect in a state the host polls: how long its lines stay as they are
  // with no access but status reads (until the sample clock's next tick or the end of the busy
  // period, whichever comes first). Every line change and every tick can change them: a line
  // change ends it at once, and it ends before the next tick.
  void noteSteady(const StatusRead& read, uint64_t timeNs);
  void takeStatusRead(StatusEffect effect);
  bool blockReadyNow() const {
    if (settings_.neverBlockReady || draining_) return false;
    if (run_ == Run::Playback) return PLAYBACK_FIFO_BYTES - fifo_.size() >= BLOCK_BYTES;
    if (run_ == Run::Recording) return fifo_.size() >= BLOCK_BYTES;
    return false;
  }
  void controlChanged(uint8_t previous, uint8_t value, BusCycle cycle);
  void takeCommand(uint8_t command, uint64_t timeNs);
  void takeSample(uint8_t sample);
  // A strobed byte is taken only when the device is not busy; otherwise it is lost.
  bool takenWhenNotBusy(uint8_t byte, uint64_t timeNs);
  // One more sample byte in the block the last ready report opened.
  void countBlockByte(uint8_t sample);
  void startRun(Run run, uint64_t timeNs);
  void endRun();
  void closeBlock();
  void reset();
  void tick(uint64_t timeNs);
  void runClockTo(uint64_t timeNs);
  uint64_t tickTimeNs(uint64_t tickIndex) const;

  QuavexSettings settings_;
  SampleSource& input_;
  uint64_t unplugAfterAccess_;
  // The access being handled: its number here, its time further down. Two stores side by side
  // of the two halves of the BusCycle the bus hands over in two registers would be merged by
  // the compiler into one 16-byte store built through the stack (two 8-byte stores reloaded at
  // once, which stalls every status read); apart they stay two plain stores.
  uint64_t accessNumber_ = 0;

  // Lines as the port last drove them: the data lines at the last control change, and the
  // control lines.
  uint8_t data_ = 0x00;
  uint8_t control_ = port_lines::CTRL_IDLE;

  uint64_t busyUntilNs_ = 0;
  bool stuckBusy_;
  uint32_t busyEvents_ = 0;

  // Identification after a reset: visible from identifyAtNs_; done once read.
  bool identifying_ = false;
  uint64_t identifyAtNs_ = 0;
  bool identifyLowNibbleRead_ = false;

  // Reply bytes of the last command.
  uint8_t reply_[protocol::VERSION_REPLY_BYTES] = {};
  uint8_t replyCount_ = 0;
  uint8_t replyNext_ = 0;
  uint64_t replyAtNs_ = 0;
  uint8_t replyNibblesRead_ = 0;  // 1: high under 06h; 2: then low under 04h

  // Runs.
  Run pendingRun_ = Run::None;
  Run run_ = Run::None;
  bool draining_ = false;
  Fifo fifo_;
  bool blockGranted_ = false;
  uint32_t blockBytes_ = 0;
  bool recordLowNibbleRead_ = false;
  uint64_t runStartNs_ = 0;
  uint64_t nextTick_ = 0;
  uint64_t nextTickNs_ = UINT64_MAX;

  uint64_t accessTimeNs_ = 0;  // of the access being handled: see accessNumber_
  // Status reads before this time read steadyLines_ and change nothing: see noteSteady.
  uint64_t steadyUntilNs_ = 0;
  uint8_t steadyLines_ = 0;
  StatusReads* statusReads_ = nullptr;

  uint8_t fmIndex_ = 0;
  uint8_t fmRegisters_[256] = {};
  uint8_t dacValue_ = DAC_SILENCE;

  std::vector<Violation> violations_;
  uint64_t violationCount_ = 0;
  // Told of each event in turn.
  template <typename Tell>
  void tell(Tell tellOne) {
    for (int i = 0; i < subscriberCount_; ++i) tellOne(*subscribers_[i]);
  }
  DeviceEvents* subscribers_[MAX_SUBSCRIBERS] = {};
  int subscriberCount_ = 0;
  uint64_t underruns_ = 0;
  uint64_t overruns_ = 0;
};
