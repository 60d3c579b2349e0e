/*
 * Turns folded access runs into text: text joins the lines of formatRun, which wraps the
 * buffer-writing formatRunInto.
 */
#include "device/access_trace.h"

#include "device/text_format.h"

using text_format::putDecimal;
using text_format::putHex;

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
  // No terminating zero is written, so callers need this length, as formatRun does.
  return static_cast<size_t>(out - line);
}

std::string AccessTrace::formatRun(const AccessRun& run) {
  char line[MAX_LINE_BYTES];
  return std::string(line, formatRunInto(run, line));
}

std::string AccessTrace::text(size_t firstRun, size_t endRun) const {
  std::string result;
  // The size check lets endRun default to SIZE_MAX; a firstRun past the end gives an empty string.
  for (size_t i = firstRun; i < runs_.size() && i < endRun; ++i) result += formatRun(runs_[i]);
  return result;
}
