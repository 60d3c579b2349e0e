// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdio.h>

#include <string>

// The exit codes both command-line programs give.
namespace run_exit {
constexpr int DEVICE_LOST = 1;    // the program found the device and then lost it
constexpr int USAGE_OR_FILE = 2;  // a bad command line, a file that cannot be read or written
constexpr int SIGNAL_BASE = 128;  // 128 + the signal that stopped the run
}  // namespace run_exit

// A run's report as the command-line programs write it: one JSON object, a field to a line
// (an object or array as the value may take more), two spaces in.
class JsonReport {
 public:
  explicit JsonReport(FILE* file) : file_(file) { fputs("{\n", file); }
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  // One field; the value is JSON already (a number, jsonString's, an object).
  void field(const char* name, const std::string& value);
  // The object's end; nothing more is written.
  void close() { fputs("\n}\n", file_); }

 private:
  FILE* file_;
  bool first_ = true;
};

// The fields every report starts with: which program, its version, how the run ended.
void writeReportHead(JsonReport& report, const char* program, const char* version, int exitCode,
                     const std::string& exitReason, int stopSignal);

// Text as printf makes it: a field's value, a message line.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
