// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputs/report_writer.h"

#include <signal.h>
#include <stdarg.h>
#include <string.h>

#include "outputs/output_names.h"

// Writes the report straight to its stream, field by field, with the comma put before each field
// but the first, so that the object can be closed after whichever field came last. The head goes
// through the same method, its texts quoted first because values are written as they come.
void JsonReport::field(const char* name, const std::string& value) {
  fprintf(file_, "%s  %s: %s", first_ ? "" : ",\n", jsonString(name).c_str(), value.c_str());
  first_ = false;
}

void writeReportHead(JsonReport& report, const char* program, const char* version, int exitCode,
                     const std::string& exitReason, int stopSignal) {
  report.field("program", jsonString(program));
  report.field("version", jsonString(version));
  report.field("exit_code", std::to_string(exitCode));
  report.field("exit_reason", jsonString(exitReason));
  report.field("stopped_by",
               stopSignal != 0 ? "\"SIG" + std::string(sigabbrev_np(stopSignal)) + "\"" : "null");
}

std::string formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The measuring call below uses up its argument list, so the call that fills the string needs a
  // copy taken beforehand.
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
