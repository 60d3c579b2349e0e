#include "device/virtual_bus.h"

void VirtualBus::attach(QuavexDevice& device) {
  if (deviceCount_ < MAX_DEVICES) devices_[deviceCount_++] = &device;
}

uint8_t VirtualBus::inByte(uint16_t port) {
  const BusCycle cycle = nextCycle();
  uint16_t offset = 0;
  QuavexDevice* device = deviceAt(port, offset);
  const uint8_t value = device != nullptr ? device->read(offset, cycle) : EMPTY_BUS;
  if (observer_ != nullptr) observer_->observe({false, port, value}, cycle.timeNs);
  return value;
}

void VirtualBus::outByte(uint16_t port, uint8_t value) {
  const BusCycle cycle = nextCycle();
  uint16_t offset = 0;
  if (QuavexDevice* device = deviceAt(port, offset)) device->write(offset, value, cycle);
  if (observer_ != nullptr) observer_->observe({true, port, value}, cycle.timeNs);
}

void VirtualBus::passTime(uint64_t durationNs) {
  nowNs_ += durationNs;
  for (int i = 0; i < deviceCount_; ++i) devices_[i]->advanceTo(nowNs_);
}

void VirtualBus::settle() {
  for (int i = 0; i < deviceCount_; ++i) {
    const uint64_t quietNs = devices_[i]->quietAtNs();
    if (quietNs > nowNs_) passTime(quietNs - nowNs_);
  }
}
