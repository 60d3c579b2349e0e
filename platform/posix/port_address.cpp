// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/port_address.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {
// Turns a user's text into a base address and builds a one-entry probe list for it. Failed parsing
// leaves the caller's address untouched.
constexpr unsigned long HIGHEST_BASE = 0xFFFD;  // the control register at FFFFh
constexpr size_t MOST_DIGITS = 4;
}  // namespace

bool parsePortAddress(const char* text, uint16_t& address) {
  size_t length = strlen(text);
  // "0x" alone is not taken as a prefix and fails at the x below. Only one marker is removed, so
  // "0x378h" is refused.
  if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    length -= 2;
  } else if (length > 1 && (text[length - 1] == 'h' || text[length - 1] == 'H')) {
    --length;
  }
  if (length == 0 || length > MOST_DIGITS) return false;
  unsigned long value = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isxdigit(c)) return false;
    // "D010" runs through 13, 208, 3329 and 53264.
    value = value * 16 + static_cast<unsigned long>(isdigit(c) ? c - '0' : toupper(c) - 'A' + 10);
  }
  if (value == 0 || value > HIGHEST_BASE) return false;
  address = static_cast<uint16_t>(value);
  return true;
}

SingleProbe::SingleProbe(uint16_t basePort, void (*afterNotDetected)()) {
  // The standard addresses keep their own messages: three hexadecimal digits.
  snprintf(message_, sizeof message_, "Quavex detected at %03Xh!\r\n$", basePort);
  // port_ points into message_ and list_ at port_, so copying the object would leave pointers into
  // the old one.
  port_ = {basePort, message_};
  list_ = {&port_, 1, afterNotDetected};
}
