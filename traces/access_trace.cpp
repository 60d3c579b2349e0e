// SPDX-License-Identifier: GPL-2.0-or-later
#include "traces/access_trace.h"

#include "traces/text_format.h"

using text_format::putDecimal;
using text_format::putHex;

// By hand rather than through printf: a whole run's trace is millions of lines.
size_t formatTraceLine(const AccessRun& run, char* line) {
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
