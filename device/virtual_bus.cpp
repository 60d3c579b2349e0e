#include "device/virtual_bus.h"

void VirtualBus::attach(QuavexDevice& device) {
  if (deviceCount_ < MAX_DEVICES) devices_[deviceCount_++] = &device;
}

uint8_t VirtualBus::inByteSlow(uint16_t port, BusCycle cycle) {
  uint16_t offset = 0;
  QuavexDevice* device = deviceAt(port, offset);
  const uint8_t value = device != nullptr ? device->read(offset, cycle) : EMPTY_BUS;
  if (observerCount_ != 0) notify({false, port, value}, cycle.timeNs);
  return value;
}

void VirtualBus::outByteSlow(uint16_t port, uint8_t value, BusCycle cycle) {
  uint16_t offset = 0;
  if (QuavexDevice* device = deviceAt(port, offset)) device->write(offset, value, cycle);
  if (observerCount_ != 0) notify({true, port, value}, cycle.timeNs);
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
