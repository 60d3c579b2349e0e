// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/port_io.h"
#include "device/parallel_port.h"
#include "host_timing/host_timing.h"
#include "port_access/port_access.h"

// The PC's I/O bus with the devices on it and a virtual clock: every port access takes one
// access time (or what a host's timing says it takes), and that is the only way time passes
// besides passTime. An address that no device occupies behaves like an empty ISA bus: reads give
// FFh and writes go nowhere.
class VirtualBus final : public PortIo {
 public:
  static constexpr uint32_t ISA_ACCESS_TIME_NS = 1000;
  static constexpr int MAX_DEVICES = 3;
  static constexpr int MAX_OBSERVERS = 4;
  static constexpr uint8_t EMPTY_BUS = 0xFF;

  explicit VirtualBus(uint32_t accessTimeNs = ISA_ACCESS_TIME_NS) : accessTimeNs_(accessTimeNs) {}

  // The port (and the device on it) answers at its base address and the two after it.
  void attach(ParallelPort& port);
  // Observers see every access after the device has; at most MAX_OBSERVERS.
  void addObserver(BusObserver& observer);

  // The common accesses (the data latch, a repeated line state at the device last used) are
  // answered here, and shown here to observers; everything else, and every access on a host's
  // timing, goes the long way. Always inlined where the program's calls reach them: left to the
  // compiler, a few instructions more in them can tip one of its loops into a call per access.
  [[gnu::always_inline]] uint8_t inByte(uint16_t port) override {
    const uint16_t offset = static_cast<uint16_t>(port - lastBase_);
    if (offset < DEVICE_PORTS) {
      if (fastDevice_ != nullptr) return fastDevice_->read(offset, nextCycle());
      if (watchedDevice_ != nullptr) {
        const uint8_t value = watchedDevice_->read(offset, nextCycle());
        if (value != lastSeen_[0][offset]) noteChange(false, offset, value);
        return value;
      }
      if (countedDevice_ != nullptr) {
        const uint8_t value = countedDevice_->read(offset, nextCycle());
        gather(keyOf(false, port, value));
        return value;
      }
    }
    return inByteLongWay(port, timedCycle());
  }
  [[gnu::always_inline]] void outByte(uint16_t port, uint8_t value) override {
    const uint16_t offset = static_cast<uint16_t>(port - lastBase_);
    if (offset < DEVICE_PORTS) {
      if (fastDevice_ != nullptr) {
        const BusCycle cycle = nextCycle();
        if (fastDevice_->writeShortWay(offset, value, cycle)) return;
        return outByteAfterShortWay(port, value, cycle);
      }
      if (watchedDevice_ != nullptr) {
        const BusCycle cycle = nextCycle();
        if (!watchedDevice_->writeShortWay(offset, value, cycle)) {
          return outByteAfterShortWay(port, value, cycle);
        }
        if (value != lastSeen_[1][offset]) noteChange(true, offset, value);
        return;
      }
      if (countedDevice_ != nullptr) {
        const BusCycle cycle = nextCycle();
        if (!countedDevice_->writeShortWay(offset, value, cycle)) {
          return outByteAfterShortWay(port, value, cycle);
        }
        return gather(keyOf(true, port, value));
      }
    }
    outByteLongWay(port, value, timedCycle());
  }

  // From the first access on, each takes what the host's timing says instead of the access
  // time, and goes the long way (the short ways stay free of it); the model must outlive the
  // bus's use.
  void useHostTiming(HostTiming& timing) {
    hostTiming_ = &timing;
    accessTimeNs_ = 0;
    useDevice(lastDevice_);
  }

  // Time going by with no access, as while the program waits for a key.
  void passTime(uint64_t durationNs);
  // Lets time pass until no device has anything more to play (after the program ended).
  void settle();

  uint64_t nowNs() const { return accessCount_ * accessTimeNs_ + idleNs_; }
  uint64_t accessCount() const { return accessCount_; }

 private:
  ParallelPort* deviceAt(uint16_t port, uint16_t& offset) {
    // Nearly every access goes to the device the last one went to.
    offset = static_cast<uint16_t>(port - lastBase_);
    if (offset < DEVICE_PORTS && lastDevice_ != nullptr) return lastDevice_;
    for (int i = 0; i < deviceCount_; ++i) {
      const uint16_t base = devices_[i]->basePort();
      offset = static_cast<uint16_t>(port - base);
      if (offset < DEVICE_PORTS) {
        lastBase_ = base;
        useDevice(devices_[i]);
        return devices_[i];
      }
    }
    return nullptr;
  }
  // The device nearly every access goes to, and the short ways to it: with no observer; with
  // observers of changes only (the values last seen there tell them) or of every access; or
  // with runs gathered for the one observer of every access, whose repeats are counted. Each
  // way its own, so that a watch of changes counts nothing.
  // While only the lines are watched, the devices' own short ways leave out every access that
  // can change them, and the way with no observer serves.
  void useDevice(ParallelPort* device) {
    lastDevice_ = device;
    const bool shortWays = hostTiming_ == nullptr;
    const bool unwatched = observerCount_ == 0 || linesWatched_;
    fastDevice_ = shortWays && unwatched ? device : nullptr;
    watchedDevice_ = shortWays && !unwatched && runs_ == nullptr ? device : nullptr;
    countedDevice_ = shortWays && runs_ != nullptr ? device : nullptr;
    forgetSeen();
  }
  void forgetSeen() {
    for (uint16_t(&seen)[DEVICE_PORTS] : lastSeen_) {
      for (uint16_t& value : seen) value = NOTHING_SEEN;
    }
  }
  // An access on a short way whose value differs from the last one, or any access when an
  // observer needs every one, while no runs are gathered: the observers are given it. Its port
  // and time are found again here (a short way's access is at the device last used, and no time
  // passes after it), so that the short ways keep nothing across their call into the device.
  [[gnu::noinline]] void noteChange(bool isWrite, uint16_t offset, uint8_t value) {
    const uint16_t port = static_cast<uint16_t>(lastBase_ + offset);
    see(lastSeen_[isWrite][offset], value);
    return notifyShown(isWrite, port, value, nowNs());
  }
  // While runs are gathered: an access as one number, the bytes its PortAccess holds (the
  // direction, the port, the value), so that a short way tells a repeat of the access before by
  // one compare and a run starts with one store of it.
  static uint64_t keyOf(bool isWrite, uint16_t port, uint8_t value) {
    return uint64_t{isWrite} | uint64_t{port} << 16 | uint64_t{value} << 32;
  }
  static constexpr uint64_t NO_ACCESS = UINT64_MAX;
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && sizeof(PortAccess) == 6 &&
                    offsetof(PortAccess, port) == 2 && offsetof(PortAccess, value) == 4 &&
                    offsetof(AccessRun, count) == sizeof(uint64_t),
                "a key holds a PortAccess's bytes, and the padding of an AccessRun after it");
  // An access on a short way while runs are gathered: counted in the run in progress, if it
  // repeats that run's access, else the next run started.
  [[gnu::always_inline]] void gather(uint64_t key) {
    if (key == lastGathered_) {
      ++*repeats_;
      return;
    }
    if (runs_->full() || shownCount_ != 0) return startRunAndShow(key);
    startRun(key);
  }
  // The next run, in the room there is: the access and the padding after it stored at once.
  [[gnu::always_inline]] void startRun(uint64_t key) {
    lastGathered_ = key;
    AccessRun& run = runs_->runs[runs_->count++];
    memcpy(&run, &key, sizeof key);
    run.count = 1;
    repeats_ = &run.count;
  }
  // The next run, after the observer has taken the runs when there is no room; shown to the
  // other observers.
  [[gnu::noinline]] void startRunAndShow(uint64_t key) {
    if (runs_->full()) gatherer_->takeRuns();
    startRun(key);
    const PortAccess& access = runs_->runs[runs_->count - 1].access;
    if (shownCount_ != 0) notifyShown(access.isWrite, access.port, access.value, nowNs());
  }
  // The value an access showed to the observers, kept where the next access to its register
  // finds it; nothing kept (no access finds its value) while an observer needs every access.
  void see(uint16_t& last, uint8_t value) {
    if (!everyAccessWatched_) last = value;
  }
  // An access of the long way: gathered into the runs, if they are, and shown to the others.
  void show(const PortAccess& access, uint64_t timeNs) {
    if (runs_ != nullptr) {
      lastGathered_ = keyOf(access.isWrite, access.port, access.value);
      repeats_ = &runs_->add(access, [this] { gatherer_->takeRuns(); }).count;
    }
    if (shownCount_ != 0) notifyShown(access.isWrite, access.port, access.value, timeNs);
  }
  // The access in its parts, put together here: built by the callers as one value, its bytes
  // went through memory one by one and were loaded back at once, which stalled every change.
  // Without the stack guard: its one local holds no array. (In this spelling, which the web
  // build's compiler knows too.)
  __attribute__((noinline, no_stack_protector)) void notifyShown(bool isWrite, uint16_t port,
                                                                 uint8_t value, uint64_t timeNs) {
    const PortAccess access = {isWrite, port, value};
    // Mostly one (the dump, say): called straight.
    if (shownCount_ == 1) return shown_[0]->observe(access, timeNs);
    for (int i = 0; i < shownCount_; ++i) shown_[i]->observe(access, timeNs);
  }
  // A status read a device worked out while the lines are watched (at the device last used,
  // which the read is at): shown if it changes them.
  [[gnu::noinline]] void statusRead(uint8_t lines) {
    const uint8_t value = lastDevice_->statusRegister(lines);
    if (value != lastSeen_[0][port_lines::STATUS_OFFSET]) {
      noteChange(false, port_lines::STATUS_OFFSET, value);
    }
  }
  class StatusWatch final : public StatusReads {
   public:
    explicit StatusWatch(VirtualBus& bus) : bus_(bus) {}
    void statusLinesRead(uint8_t lines) override { bus_.statusRead(lines); }

   private:
    VirtualBus& bus_;
  };
  // A write to the device last used that its port's short way did not take.
  [[gnu::noinline]] void outByteAfterShortWay(uint16_t port, uint8_t value, BusCycle cycle) {
    const uint16_t offset = static_cast<uint16_t>(port - lastBase_);
    lastDevice_->writeAfterShortWay(offset, value, cycle);
    if (observerCount_ == 0) return;
    if (runs_ != nullptr) return gather(keyOf(true, port, value));
    if (value != lastSeen_[1][offset]) noteChange(true, offset, value);
  }
  [[gnu::noinline]] uint8_t inByteLongWay(uint16_t port, BusCycle cycle);
  [[gnu::noinline]] void outByteLongWay(uint16_t port, uint8_t value, BusCycle cycle);
  // Device time is the accesses' time plus the time passed without access (on a host's timing,
  // all of it: the access time is then 0); keeping one counter keeps the hot path short.
  BusCycle nextCycle() {
    ++accessCount_;
    return {accessCount_ * accessTimeNs_ + idleNs_, accessCount_};
  }
  // The long way's: the host's time for the access passes first. Out of line, so that the short
  // ways stay small and the program's calls to them are inlined.
  [[gnu::noinline]] BusCycle timedCycle() {
    if (hostTiming_ != nullptr) idleNs_ += hostTiming_->accessNs(nowNs());
    return nextCycle();
  }

  uint32_t accessTimeNs_;
  uint64_t accessCount_ = 0;
  uint64_t idleNs_ = 0;
  HostTiming* hostTiming_ = nullptr;
  static constexpr uint16_t DEVICE_PORTS = port_lines::REGISTER_COUNT;
  ParallelPort* devices_[MAX_DEVICES] = {};
  ParallelPort* lastDevice_ = nullptr;
  ParallelPort* fastDevice_ = nullptr;     // lastDevice_ while no observer watches
  ParallelPort* watchedDevice_ = nullptr;  // lastDevice_ while observers watch, no run gathered
  ParallelPort* countedDevice_ = nullptr;  // lastDevice_ while runs are gathered
  bool everyAccessWatched_ = false;
  // Every observer watches only the lines: each device's port tells the bus what can change
  // them (its status reads through statusWatch_).
  bool linesWatched_ = false;
  StatusWatch statusWatch_{*this};
  // While the one observer that needs every access lets the bus gather its runs: the runs, and
  // that observer, which is shown no access; every repeat is counted in the run in progress,
  // whose access is the last gathered (the key of the access before, which no key matches
  // before the first).
  GatheredRuns* runs_ = nullptr;
  BusObserver* gatherer_ = nullptr;
  uint64_t lastGathered_ = NO_ACCESS;
  uint64_t uncounted_ = 0;           // the repeats nobody counts go here
  uint64_t* repeats_ = &uncounted_;  // the count of the run in progress, while runs are gathered
  static constexpr uint16_t NOTHING_SEEN = 0x100;
  // The values last seen at the device last used: read, and written.
  uint16_t lastSeen_[2][DEVICE_PORTS] = {{NOTHING_SEEN, NOTHING_SEEN, NOTHING_SEEN},
                                         {NOTHING_SEEN, NOTHING_SEEN, NOTHING_SEEN}};
  uint16_t lastBase_ = 0;
  int deviceCount_ = 0;
  BusObserver* observers_[MAX_OBSERVERS] = {};
  BusObserver* shown_[MAX_OBSERVERS] = {};  // the observers but the one whose runs are gathered
  int shownCount_ = 0;
  int observerCount_ = 0;
};
