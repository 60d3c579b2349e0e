// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/quavex_device.h"

#include <stddef.h>

#include "protocol/port_lines.h"
#include "protocol/protocol.h"

using namespace port_lines;
using namespace protocol;

namespace {
// Bits 7 to 3: every status line the device drives.
constexpr uint8_t FLOATING_LINES = 0xF8;
// Caps the list only: violationCount_ goes on counting past it, so the two differ after the
// 10000th violation.
constexpr size_t VIOLATIONS_KEPT = 10000;

// Decides what controlLines returns. For a value not listed here the port remembers no repeatable
// control, so that writing it again reaches the device and is reported again.
bool isLineState(uint8_t control) {
  switch (control) {
    case CTRL_FM_READ_HIGH:
    case CTRL_FM_REST:
    case CTRL_FM_VALUE_STROBE:
    case CTRL_READ:
    case CTRL_IDLE:
    case CTRL_READ_AUTOFD:
    case CTRL_DATA_STROBE:
    case CTRL_FM_READ_LOW:
    case CTRL_FM_INDEX_STROBE:
    case CTRL_COMMAND_STROBE:
    case CTRL_RESET:
      return true;
    default:
      return false;
  }
}
}  // namespace

// A ring: with head_ at 1000 and 30 bytes held, the next goes to (1000 + 30) % 1024 = 6. The
// capacity is the run's own limit, below or equal to STORAGE; a refused byte leaves the FIFO as it
// was.
bool QuavexDevice::Fifo::push(uint8_t value, uint32_t capacity) {
  if (count_ >= capacity || count_ >= STORAGE) return false;
  bytes_[(head_ + count_) % STORAGE] = value;
  ++count_;
  return true;
}

void QuavexDevice::Fifo::pop() {
  if (count_ == 0) return;
  head_ = (head_ + 1) % STORAGE;
  --count_;
}

// Zero accesses means never, kept as UINT64_MAX so that one comparison with the access number does
// for both. Stuck from the first event has to be set here, since countBusyEvent runs only once an
// event has been taken.
QuavexDevice::QuavexDevice(const QuavexSettings& settings, SampleSource& input)
    : settings_(settings),
      input_(input),
      unplugAfterAccess_(settings.unplugAfterAccesses != 0 ? settings.unplugAfterAccesses
                                                           : UINT64_MAX),
      stuckBusy_(settings.busyStuckFrom == 1) {}

// Closes the gap so that the others stay packed at the front, as tell expects, and keep their
// order. An object that is not subscribed is ignored.
void QuavexDevice::unsubscribe(DeviceEvents& events) {
  for (int i = 0; i < subscriberCount_; ++i) {
    if (subscribers_[i] != &events) continue;
    for (int j = i + 1; j < subscriberCount_; ++j) subscribers_[j - 1] = subscribers_[j];
    subscribers_[--subscriberCount_] = nullptr;
    return;
  }
}

// Stamped with the access being handled. An underrun found while catching up therefore carries the
// access that caused the catching up, not the time of its tick.
void QuavexDevice::violation(ViolationKind kind, uint8_t value) {
  ++violationCount_;
  const Violation found = {accessNumber_, accessTimeNs_, kind, value};
  if (violations_.size() < VIOLATIONS_KEPT) violations_.push_back(found);
  tell([&](DeviceEvents& events) { events.violationFound(found); });
}

// Takes back the count and the list but nothing else: subscribers have already been told, and
// underruns_ and overruns_ keep their values.
void QuavexDevice::withdrawViolationsSince(uint64_t count) {
  if (count >= violationCount_) return;
  violationCount_ = count;
  if (violations_.size() > count) violations_.resize(static_cast<size_t>(count));
}

void QuavexDevice::startBusy(uint64_t timeNs, uint64_t periodNs, bool slowed) {
  busyUntilNs_ = timeNs + periodNs * (slowed ? settings_.busyFactor : 1);
}

// Called after the event has been taken. With busyStuckFrom 3, the second event makes 2 + 1 >= 3
// true, and the third is then refused by takenWhenNotBusy.
void QuavexDevice::countBusyEvent() {
  ++busyEvents_;
  // The stuck device took the events before the N-th; the N-th finds it busy for good.
  if (settings_.busyStuckFrom != 0 && busyEvents_ + 1 >= settings_.busyStuckFrom) {
    stuckBusy_ = true;
  }
}

// Worked out from the run's start, multiplying before dividing, so that rounding never adds up: at
// 44100 Hz tick 1 falls at 22675 ns, yet tick 44100 at exactly one second. Adding a rounded period
// each time would drift.
uint64_t QuavexDevice::tickTimeNs(uint64_t tickIndex) const {
  return runStartNs_ + tickIndex * 1000000000ull / settings_.sampleRateHz;
}

void QuavexDevice::runClockTo(uint64_t timeNs) {
  while (nextTickNs_ <= timeNs) {
    tick(nextTickNs_);
    // The tick may have ended the run, which sets nextTickNs_ to UINT64_MAX; working out another
    // tick time would start the clock again.
    if (nextTickNs_ == UINT64_MAX) break;
    nextTickNs_ = tickTimeNs(++nextTick_);
  }
}

// The tick after the last held byte has played. With nextTick_ 5 and 3 bytes held, ticks 5, 6 and
// 7 play them and tick 8 finds the FIFO empty, which is where a draining run ends.
uint64_t QuavexDevice::quietAtNs() const {
  if (run_ != Run::Playback) return 0;
  return tickTimeNs(nextTick_ + fifo_.size());
}

void QuavexDevice::tick(uint64_t timeNs) {
  if (run_ == Run::Playback) {
    if (fifo_.size() > 0) {
      const TimedByte played = {timeNs, fifo_.front()};
      fifo_.pop();
      dacValue_ = played.value;
      tell([&](DeviceEvents& events) { events.samplePlayed(played); });
    } else if (draining_) {
      // nextTickNs_ still holds this tick's time here, because runClockTo moves it on only
      // afterwards; endRun stamps the silence with it.
      endRun();
    } else {
      ++underruns_;  // the DAC holds its last value
      if (hostsFault()) violation(ViolationKind::PlaybackUnderrun);
    }
  } else if (run_ == Run::Recording) {
    // The input is asked for a sample at each tick even when the FIFO is full, so an overrun loses
    // the newest sample and keeps the older ones in place.
    if (!fifo_.push(input_.nextSample(), RECORD_FIFO_BYTES)) {
      ++overruns_;
      if (hostsFault()) violation(ViolationKind::RecordOverrun);
    }
  }
}

void QuavexDevice::startRun(Run run, uint64_t timeNs) {
  run_ = run;
  draining_ = false;
  fifo_.clear();
  // The first playback block may follow the start at once; a recording block waits for the
  // device to have captured it.
  blockGranted_ = run == Run::Playback;
  blockBytes_ = 0;
  recordLowNibbleRead_ = false;
  // The first tick comes one period after the start (125000 ns at 8000 Hz). A playback run with no
  // sample by then has its first underrun.
  runStartNs_ = timeNs;
  nextTick_ = 1;
  nextTickNs_ = tickTimeNs(nextTick_);
}

void QuavexDevice::endRun() {
  // Must come before run_ is cleared: closeBlock tells the block's direction from it.
  closeBlock();
  // Between runs the DAC rests on the zero line (a guess: the device mutes when idle).
  if (run_ == Run::Playback && dacValue_ != DAC_SILENCE) {
    // Called from a tick, this is that tick's time; called for a command or a reset, it is the
    // next tick due, so the silence still falls on the sample clock's grid.
    const TimedByte silence = {nextTickNs_, DAC_SILENCE};
    dacValue_ = DAC_SILENCE;
    tell([&](DeviceEvents& events) { events.samplePlayed(silence); });
  }
  run_ = Run::None;
  draining_ = false;
  fifo_.clear();
  blockGranted_ = false;
  nextTickNs_ = UINT64_MAX;
}

void QuavexDevice::closeBlock() {
  // A host polling the ready report sends nothing between two reads, and this keeps such reads
  // from being told as empty blocks.
  if (blockBytes_ == 0) return;
  tell([&](DeviceEvents& events) { events.blockClosed(run_ == Run::Playback, blockBytes_); });
  blockBytes_ = 0;
}

// Ends the timed busy period but not stuckBusy_, and leaves the FM registers and the count of busy
// events as they are.
void QuavexDevice::reset() {
  if (run_ != Run::None) endRun();
  pendingRun_ = Run::None;
  replyCount_ = replyNext_ = 0;
  replyNibblesRead_ = 0;
  busyUntilNs_ = 0;
  identifying_ = false;
}

// Changes nothing itself: the effect goes back to the caller, and takeStatusRead carries it out.
// The sample clock must have caught up first, as ticks change what the FIFO holds.
QuavexDevice::StatusRead QuavexDevice::peekStatus(BusCycle cycle) const {
  if (unplugged(cycle)) return {FLOATING_LINES, StatusEffect::None};
  const uint64_t now = cycle.timeNs;
  const uint8_t busyBit = busy(now) ? STATUS_BUSY : 0;
  // The states the host polls in come first.
  if (control_ == CTRL_IDLE) {
    if (!blockReadyNow()) return {busyBit, StatusEffect::None};
    return {static_cast<uint8_t>(busyBit | STATUS_BLOCK_READY), StatusEffect::GrantBlock};
  }
  if (control_ == CTRL_FM_REST) {
    return {busyBit, StatusEffect::None};
  }
  const bool identityShown = identifying_ && now >= identifyAtNs_;
  const bool replyShown = replyNext_ < replyCount_ && now >= replyAtNs_;
  const uint8_t identification = settings_.identification;
  // A byte goes out high nibble first under 06h, then low nibble under 04h; the identification
  // and a recorded sample are shown whole under both and taken at their second read.
  switch (control_) {
    // The two kinds of byte use these states the opposite way round: an identification of 5Ah
    // shows 5 here and A under CTRL_READ_AUTOFD, while a reply byte shows its low nibble here.
    // With nothing ready this read has no effect, so the host can wait here for STATUS_BYTE_READY.
    case CTRL_READ:
      if (identityShown) {
        return {statusWithNibble(highNibble(identification), STATUS_BYTE_READY),
                StatusEffect::None};
      }
      if (replyShown) {
        return {statusWithNibble(lowNibble(reply_[replyNext_]), STATUS_BYTE_READY),
                StatusEffect::ReplyLowNibble};
      }
      if (run_ == Run::Recording) return peekRecorded(false);
      return {0, StatusEffect::None};
    case CTRL_READ_AUTOFD:
      if (identityShown) {
        return {statusWithNibble(lowNibble(identification), 0), StatusEffect::IdentityLowNibble};
      }
      if (replyShown) {
        return {statusWithNibble(highNibble(reply_[replyNext_]), 0), StatusEffect::ReplyHighNibble};
      }
      if (run_ == Run::Recording) return peekRecorded(true);
      return {0, StatusEffect::NoReplyReady};
    case CTRL_FM_READ_LOW:
      return {statusWithNibble(lowNibble(FM_STATUS_IDLE), 0), StatusEffect::None};
    case CTRL_FM_READ_HIGH:
      return {statusWithNibble(highNibble(FM_STATUS_IDLE), 0), StatusEffect::None};
    default:
      return {busyBit, StatusEffect::None};
  }
}

QuavexDevice::StatusRead QuavexDevice::peekRecorded(bool low) const {
  if (fifo_.size() == 0) return {0, StatusEffect::NothingRecorded};
  const uint8_t sample = fifo_.front();
  return {statusWithNibble(low ? lowNibble(sample) : highNibble(sample), 0),
          low ? StatusEffect::RecordedLowNibble : StatusEffect::None};
}

uint8_t QuavexDevice::statusLinesLongWay(BusCycle cycle) {
  // The order matters: ticks due by now change the lines, the effect belongs to the lines just
  // found, and noteSteady judges the state that results.
  catchUp(cycle);
  const StatusRead read = peekStatus(cycle);
  takeStatusRead(read.effect);
  noteSteady(read, cycle.timeNs);
  // Last, as the bus shows an access to its observers after the device has taken it.
  if (statusReads_ != nullptr) statusReads_->statusLinesRead(read.lines);
  return read.lines;
}

void QuavexDevice::noteSteady(const StatusRead& read, uint64_t timeNs) {
  steadyUntilNs_ = 0;
  if (read.effect != StatusEffect::None || accessNumber_ > unplugAfterAccess_) return;
  if (control_ != CTRL_IDLE && control_ != CTRL_FM_REST) return;
  // Busy for a while: the lines change when it ends; stuck or not busy, only with the lines.
  const bool busyEnds = !stuckBusy_ && timeNs < busyUntilNs_;
  // The earlier of the two ends. With busy until 15000 and the next tick at 125000 the lines hold
  // until 15000, and a read at 15000 itself is worked out afresh, just as busy() turns false
  // there. With no run and no busy period they hold until the lines are driven again.
  steadyUntilNs_ = busyEnds && busyUntilNs_ < nextTickNs_ ? busyUntilNs_ : nextTickNs_;
  steadyLines_ = read.lines;
}

void QuavexDevice::takeStatusRead(StatusEffect effect) {
  switch (effect) {
    case StatusEffect::None:
      return;
    case StatusEffect::GrantBlock:
      // The bytes counted so far belong to the block before, so they are told and set to zero
      // before the new grant; otherwise the next block would start partly used.
      closeBlock();
      blockGranted_ = true;
      return;
    case StatusEffect::ReplyHighNibble:
      replyNibblesRead_ = 1;
      return;
    case StatusEffect::ReplyLowNibble:
      // A low nibble counts only after the high one, so polling under CTRL_READ before that does
      // not use up the byte. Reading the high nibble again sets the count back to 1.
      if (replyNibblesRead_ == 1) replyNibblesRead_ = 2;
      return;
    case StatusEffect::IdentityLowNibble:
      identifyLowNibbleRead_ = true;
      return;
    case StatusEffect::RecordedLowNibble:
      recordLowNibbleRead_ = true;
      return;
    case StatusEffect::NothingRecorded:
      violation(ViolationKind::RecordReadWithNothingCaptured);
      return;
    case StatusEffect::NoReplyReady:
      violation(ViolationKind::ReplyReadWithNoneReady);
      return;
  }
}

bool QuavexDevice::controlLines(uint8_t lines, uint8_t dataLines, BusCycle cycle) {
  steadyUntilNs_ = 0;
  data_ = dataLines;
  const bool lineState = isLineState(lines);
  if (!lineState) violation(ViolationKind::UnknownControlValue, lines);
  const uint8_t previous = control_;
  control_ = lines;
  // Strobes act on the change of lines, not on their level: driving the same strobe twice takes
  // the byte once.
  if (previous != lines) controlChanged(previous, lines, cycle);
  return lineState;
}

void QuavexDevice::controlChanged(uint8_t previous, uint8_t value, BusCycle cycle) {
  const uint64_t now = cycle.timeNs;
  // Leaving a read state ends the byte or sample shown under it.
  if (previous == CTRL_READ_AUTOFD) {
    if (identifying_ && identifyLowNibbleRead_) identifying_ = false;
    // The flag is set only with a sample in the FIFO, and during recording nothing else pops, so
    // front() is still the sample the host read.
    if (run_ == Run::Recording && recordLowNibbleRead_) {
      recordLowNibbleRead_ = false;
      const uint8_t sample = fifo_.front();
      fifo_.pop();
      tell([&](DeviceEvents& events) { events.sampleRecorded(sample); });
      countBlockByte(sample);
    }
  }
  // The byte is done only once the host is back in idle with both nibbles read; the next one then
  // stays hidden for REPLY_DELAY_NS.
  if (value == CTRL_IDLE && replyNibblesRead_ == 2) {
    replyNibblesRead_ = 0;
    const TimedByte reply = {now, reply_[replyNext_]};
    tell([&](DeviceEvents& events) { events.replySent(reply); });
    ++replyNext_;
    replyAtNs_ = now + REPLY_DELAY_NS;
  }

  switch (value) {
    case CTRL_RESET:
      if (data_ != protocol::RESET_DATA) violation(ViolationKind::ResetWithoutDataFF, data_);
      reset();
      break;
    case CTRL_COMMAND_STROBE:
      takeCommand(data_, now);
      break;
    case CTRL_DATA_STROBE:
      takeSample(data_);
      break;
    case CTRL_FM_INDEX_STROBE:
      if (!takenWhenNotBusy(data_, now)) break;
      fmIndex_ = data_;
      startBusy(now, FM_INDEX_BUSY_NS, false);
      break;
    case CTRL_FM_VALUE_STROBE:
      if (!takenWhenNotBusy(data_, now)) break;
      // fmIndex_ stays, so further values go to the same register until another index is strobed.
      fmRegisters_[fmIndex_] = data_;
      startBusy(now, FM_VALUE_BUSY_NS);
      countBusyEvent();
      tell([&](DeviceEvents& events) { events.fmRegisterWritten({now, fmIndex_, data_}); });
      break;
    default:
      break;
  }
  if (previous == CTRL_RESET && value != CTRL_RESET) {
    identifying_ = true;
    identifyLowNibbleRead_ = false;
    identifyAtNs_ = now + IDENTIFY_DELAY_NS;
  }
}

// A strobe at exactly busyUntilNs_ is taken. A refused one leaves nothing behind but its
// violation.
bool QuavexDevice::takenWhenNotBusy(uint8_t byte, uint64_t timeNs) {
  if (!busy(timeNs)) return true;
  violation(ViolationKind::StrobeWhileBusy, byte);  // the byte is lost
  return false;
}

void QuavexDevice::takeCommand(uint8_t command, uint64_t timeNs) {
  if (!takenWhenNotBusy(command, timeNs)) return;
  tell([&](DeviceEvents& events) { events.commandTaken({timeNs, command}); });
  startBusy(timeNs, COMMAND_BUSY_NS);
  countBusyEvent();
  identifying_ = false;

  // The byte after a play or record command must be START_PARAM. Any other drops the pending run,
  // is reported, and is then still handled below as a command of its own.
  if (pendingRun_ != Run::None) {
    const Run run = pendingRun_;
    pendingRun_ = Run::None;
    if (command == START_PARAM) {
      startRun(run, timeNs);
      return;
    }
    violation(ViolationKind::RunCommandWithoutStart, command);
  }
  // A draining run does not count as running here, so the device takes a version request or a new
  // run while the last samples still play.
  if (run_ != Run::None && !draining_) {
    if (command == CMD_STOP) {
      closeBlock();
      if (run_ == Run::Playback) {
        // The run ends in tick, at the first one that finds the FIFO empty.
        draining_ = true;  // what the device has taken it still plays
      } else {
        // Recorded samples the host has not read yet are dropped with the FIFO.
        endRun();
      }
    } else {
      violation(ViolationKind::CommandDuringRun, command);
    }
    return;
  }
  switch (command) {
    case CMD_VERSION:
      replyCount_ = settings_.answersVersion ? VERSION_REPLY_BYTES : 0;
      replyNext_ = 0;
      replyNibblesRead_ = 0;
      reply_[0] = settings_.version[0];
      reply_[1] = settings_.version[1];
      replyAtNs_ = timeNs + REPLY_DELAY_NS;
      break;
    case CMD_PLAY:
      if (run_ != Run::None) endRun();  // a new run cuts a draining one short
      pendingRun_ = Run::Playback;
      break;
    case CMD_RECORD:
      if (run_ != Run::None) endRun();
      pendingRun_ = Run::Recording;
      break;
    case START_PARAM:
      violation(ViolationKind::StartWithoutRunCommand, command);
      break;
    case CMD_STOP:
      break;
    default:
      violation(ViolationKind::UnknownCommand, command);
      break;
  }
}

// A byte too many is reported but still counted: the 257th finds blockBytes_ at 256, and the block
// is later told as 257 bytes.
void QuavexDevice::countBlockByte(uint8_t sample) {
  if (!blockGranted_ || blockBytes_ >= BLOCK_BYTES) {
    violation(ViolationKind::SampleBeyondBlock, sample);
  }
  ++blockBytes_;
}

void QuavexDevice::takeSample(uint8_t sample) {
  if (run_ != Run::Playback || draining_) {
    violation(ViolationKind::SampleOutsideRun, sample);
    return;
  }
  // Counted before the push, so a byte lost to a full FIFO still belongs to its block's size,
  // though sampleTaken is not told of it.
  countBlockByte(sample);
  if (!fifo_.push(sample, PLAYBACK_FIFO_BYTES)) {
    violation(ViolationKind::SampleFifoOverrun, sample);
    return;
  }
  tell([&](DeviceEvents& events) { events.sampleTaken(sample); });
}
