#include "tests/support/traffic.h"

#include "device/access_trace.h"

std::string out(uint16_t port, uint8_t value, uint64_t times) {
  return AccessTrace::formatRun({{true, port, value}, times});
}

std::string in(uint16_t port, uint8_t value, uint64_t times) {
  return AccessTrace::formatRun({{false, port, value}, times});
}

std::string handshakeStart(uint16_t base) {
  const uint16_t control = static_cast<uint16_t>(base + 2);
  return out(base, 0xFF) + out(control, 0x0F, 16) + out(control, 0x05, 16) +
         out(control, 0x04, 2);
}
