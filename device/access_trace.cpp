#include "device/access_trace.h"

namespace {
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// At least `digits` uppercase hexadecimal digits, as printf's %0NX writes them.
char* putHex(char* out, unsigned value, int digits) {
  int needed = digits;
  while (needed < 8 && (value >> (4 * needed)) != 0) ++needed;
  for (int shift = 4 * (needed - 1); shift >= 0; shift -= 4)
    *out++ = HEX_DIGITS[(value >> shift) & 0xF];
  return out;
}

char* putDecimal(char* out, uint64_t value) {
  char reversed[20];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = reversed[--count];
  return out;
}
}  // namespace

// By hand rather than through printf: a whole run's trace is millions of lines.
size_t AccessTrace::formatRunInto(const AccessRun& run, char* line) {
  char* out = line;
  for (const char* word = run.access.isWrite ? "out " : "in "; *word != '\0'; ++word)
    *out++ = *word;
  out = putHex(out, run.access.port, 3);
  *out++ = ' ';
  out = putHex(out, run.access.value, 2);
  if (run.count > 1) {
    *out++ = ' ';
    *out++ = '*';
    out = putDecimal(out, run.count);
  }
  *out++ = '\n';
  return static_cast<size_t>(out - line);
}

std::string AccessTrace::formatRun(const AccessRun& run) {
  char line[MAX_LINE_BYTES];
  return std::string(line, formatRunInto(run, line));
}

std::string AccessTrace::text(size_t firstRun, size_t endRun) const {
  std::string result;
  for (size_t i = firstRun; i < runs_.size() && i < endRun; ++i) result += formatRun(runs_[i]);
  return result;
}
