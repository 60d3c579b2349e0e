// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/virtual_bus.h"

void VirtualBus::attach(ParallelPort& port) {
  if (deviceCount_ < MAX_DEVICES) devices_[deviceCount_++] = &port;
}

void VirtualBus::addObserver(BusObserver& observer) {
  if (observerCount_ < MAX_OBSERVERS) observers_[observerCount_++] = &observer;
  int everyAccess = 0;
  uint64_t* repeats = nullptr;
  for (int i = 0; i < observerCount_; ++i) {
    if (!observers_[i]->needsEveryAccess()) continue;
    ++everyAccess;
    repeats = observers_[i]->repeats();
  }
  countsRepeats_ = everyAccess == 1 && repeats != nullptr;
  repeats_ = countsRepeats_ ? repeats : &uncounted_;
  everyAccessWatched_ = everyAccess != 0 && !countsRepeats_;
  useDevice(lastDevice_);
}

uint8_t VirtualBus::inByteLongWay(uint16_t port, BusCycle cycle) {
  uint16_t offset = 0;
  ParallelPort* device = deviceAt(port, offset);
  const uint8_t value = device != nullptr ? device->read(offset, cycle) : EMPTY_BUS;
  if (observerCount_ == 0) return value;
  if (device != nullptr) {
    see(lastRead_[offset], value);
  } else if (countsRepeats_) {
    forgetSeen();
  }
  notify({false, port, value}, cycle.timeNs);
  return value;
}

void VirtualBus::outByteLongWay(uint16_t port, uint8_t value, BusCycle cycle) {
  uint16_t offset = 0;
  ParallelPort* device = deviceAt(port, offset);
  if (device != nullptr) device->write(offset, value, cycle);
  if (observerCount_ == 0) return;
  if (device != nullptr) {
    see(lastWritten_[offset], value);
  } else if (countsRepeats_) {
    forgetSeen();
  }
  notify({true, port, value}, cycle.timeNs);
}

void VirtualBus::passTime(uint64_t durationNs) {
  idleNs_ += durationNs;
  for (int i = 0; i < deviceCount_; ++i) devices_[i]->advanceTo(nowNs());
}

void VirtualBus::settle() {
  for (int i = 0; i < deviceCount_; ++i) {
    const uint64_t quietNs = devices_[i]->quietAtNs();
    if (quietNs > nowNs()) passTime(quietNs - nowNs());
  }
}
