// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/virtual_bus.h"

// Sets up which short way the bus may use and carries out the accesses that go the long way.
// Adding an observer works out anew how accesses are watched, and useDevice turns that into the
// short way's device pointer. On the long way the device acts first, then the observers are shown
// the access. Attached ports and observers are kept as pointers, so they must outlive the bus's
// use.
void VirtualBus::attach(ParallelPort& port) {
  if (deviceCount_ == MAX_DEVICES) return;
  devices_[deviceCount_++] = &port;
  if (linesWatched_) port.watchLines(&statusWatch_);
}

void VirtualBus::addObserver(BusObserver& observer) {
  if (observerCount_ < MAX_OBSERVERS) observers_[observerCount_++] = &observer;
  int everyAccess = 0;
  BusObserver* gatherer = nullptr;
  for (int i = 0; i < observerCount_; ++i) {
    if (!observers_[i]->needsEveryAccess()) continue;
    ++everyAccess;
    gatherer = observers_[i];
  }
  // Runs can be gathered for one such observer only; with two, both are shown each access instead.
  GatheredRuns* runs = everyAccess == 1 ? gatherer->gatheredRuns() : nullptr;
  // repeats_ may still point into the former runs, so it must let go of them.
  if (runs != runs_) {
    lastGathered_ = NO_ACCESS;  // the first access gathered starts a run
    repeats_ = &uncounted_;
  }
  runs_ = runs;
  gatherer_ = runs_ != nullptr ? gatherer : nullptr;
  everyAccessWatched_ = everyAccess != 0 && runs_ == nullptr;
  linesWatched_ = true;
  for (int i = 0; i < observerCount_; ++i) {
    if (!observers_[i]->watchesLinesOnly() || observers_[i]->needsEveryAccess()) {
      linesWatched_ = false;
    }
  }
  for (int i = 0; i < deviceCount_; ++i) {
    devices_[i]->watchLines(linesWatched_ ? &statusWatch_ : nullptr);
  }
  shownCount_ = 0;
  for (int i = 0; i < observerCount_; ++i) {
    if (observers_[i] != gatherer_) shown_[shownCount_++] = observers_[i];
  }
  // Forgets the values last seen too, so a new observer is shown the next access even if it
  // repeats one.
  useDevice(lastDevice_);
}

uint8_t VirtualBus::inByteLongWay(uint16_t port, BusCycle cycle) {
  uint16_t offset = 0;
  ParallelPort* device = deviceAt(port, offset);
  const uint8_t value = device != nullptr ? device->read(offset, cycle) : EMPTY_BUS;
  // While only the lines are watched, the device's port has shown what changes them.
  if (observerCount_ == 0 || (linesWatched_ && device != nullptr)) return value;
  // Without a device the offset may lie beyond lastSeen_.
  if (device != nullptr && runs_ == nullptr) see(lastSeen_[0][offset], value);
  show({false, port, value}, cycle.timeNs);
  return value;
}

void VirtualBus::outByteLongWay(uint16_t port, uint8_t value, BusCycle cycle) {
  uint16_t offset = 0;
  ParallelPort* device = deviceAt(port, offset);
  if (device != nullptr) device->write(offset, value, cycle);
  if (observerCount_ == 0) return;
  if (device != nullptr && runs_ == nullptr) see(lastSeen_[1][offset], value);
  show({true, port, value}, cycle.timeNs);
}

void VirtualBus::passTime(uint64_t durationNs) {
  idleNs_ += durationNs;
  for (int i = 0; i < deviceCount_; ++i) devices_[i]->advanceTo(nowNs());
}

void VirtualBus::settle() {
  for (int i = 0; i < deviceCount_; ++i) {
    // At 5000 ns, a device quiet at 8000 lets 3000 pass; a next one quiet at 7000 adds nothing.
    const uint64_t quietNs = devices_[i]->quietAtNs();
    if (quietNs > nowNs()) passTime(quietNs - nowNs());
  }
}
