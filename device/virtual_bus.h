#pragma once

#include <stdint.h>

#include "device/access_trace.h"
#include "device/quavex_device.h"
#include "platform/port_io.h"

// Sees every port access on the bus, with the device time it happened at.
class BusObserver {
 public:
  virtual void observe(const PortAccess& access, uint64_t timeNs) = 0;

 protected:
  ~BusObserver() = default;
};

// The PC's I/O bus with the devices on it and a virtual clock: every port access takes one
// access time, and that is the only way time passes besides passTime. An address that no
// device occupies behaves like an empty ISA bus: reads give FFh and writes go nowhere.
class VirtualBus final : public PortIo {
 public:
  static constexpr uint32_t ISA_ACCESS_TIME_NS = 1000;
  static constexpr int MAX_DEVICES = 3;
  static constexpr uint8_t EMPTY_BUS = 0xFF;

  explicit VirtualBus(uint32_t accessTimeNs = ISA_ACCESS_TIME_NS) : accessTimeNs_(accessTimeNs) {}

  // The device answers at its base address and the two after it.
  void attach(QuavexDevice& device);
  void setObserver(BusObserver* observer) { observer_ = observer; }

  uint8_t inByte(uint16_t port) override;
  void outByte(uint16_t port, uint8_t value) override;

  // Time going by with no access, as while the program waits for a key.
  void passTime(uint64_t durationNs);
  // Lets time pass until no device has anything more to play (after the program ended).
  void settle();

  uint64_t nowNs() const { return nowNs_; }
  uint64_t accessCount() const { return accessCount_; }

 private:
  QuavexDevice* deviceAt(uint16_t port, uint16_t& offset) const {
    for (int i = 0; i < deviceCount_; ++i) {
      const uint16_t base = devices_[i]->baseAddress();
      if (port >= base && port - base < 3) {
        offset = static_cast<uint16_t>(port - base);
        return devices_[i];
      }
    }
    return nullptr;
  }
  BusCycle nextCycle() {
    nowNs_ += accessTimeNs_;
    return {nowNs_, ++accessCount_};
  }

  uint32_t accessTimeNs_;
  uint64_t nowNs_ = 0;
  uint64_t accessCount_ = 0;
  QuavexDevice* devices_[MAX_DEVICES] = {};
  int deviceCount_ = 0;
  BusObserver* observer_ = nullptr;
};
