// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>

// Numbers written by hand into a character buffer, for output written millions of times a run
// (traces, value change dumps), where printf's parsing of its format would be most of the cost.
namespace text_format {

// At least `digits` uppercase hexadecimal digits, as printf's %0NX writes them; returns the end.
inline char* putHex(char* out, unsigned value, int digits) {
  constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  int needed = digits;
  while (needed < 8 && (value >> (4 * needed)) != 0) ++needed;
  for (int shift = 4 * (needed - 1); shift >= 0; shift -= 4) {
    *out++ = HEX_DIGITS[(value >> shift) & 0xF];
  }
  return out;
}

// Decimal digits, as printf's %llu writes them; returns the end.
inline char* putDecimal(char* out, uint64_t value) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = reversed[--count];
  return out;
}

// Text gathered and handed to a stream in large pieces: a run writes millions of short lines, and
// a stream call for each would cost more than making them. A file's every write has a cost of
// its own in the kernel besides its bytes (its times updated, say): a trace's tens of megabytes
// go in pieces of a megabyte.
class BatchedText {
 public:
  static constexpr size_t SMALL_BYTES = 64 * 1024;
  static constexpr size_t LARGE_BYTES = 1024 * 1024;

  BatchedText(FILE* file, size_t bytes)
      : file_(file), size_(bytes), bytes_(std::make_unique<char[]>(bytes)) {}
  BatchedText(const BatchedText&) = delete;
  BatchedText& operator=(const BatchedText&) = delete;

  // Where up to `bytes` more go (at most the size given); what is gathered is written out first
  // when they would not fit.
  char* room(size_t bytes) {
    if (used_ + bytes > size_) flush();
    return bytes_.get() + used_;
  }
  // The text put at room() ends here.
  void wrote(const char* end) { used_ = static_cast<size_t>(end - bytes_.get()); }
  void flush() {
    if (used_ != 0) fwrite(bytes_.get(), 1, used_, file_);
    used_ = 0;
  }

 private:
  FILE* file_;
  size_t size_;
  size_t used_ = 0;
  std::unique_ptr<char[]> bytes_;
};

}  // namespace text_format
