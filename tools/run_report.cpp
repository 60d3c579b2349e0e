// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/run_report.h"

#include <signal.h>
#include <string.h>

// Ties each protocol violation to the trace line of its access, and writes the summary of a run as
// one JSON object. During the run, observe() grows one list of line numbers per device in step
// with the violations that device keeps. At the end, writeRunReport() walks the same violations
// and looks up each line by device and violation index, so the devices must stand in the same
// order here and in the RunReport.
ViolationTraceLines::ViolationTraceLines(const QuavexDevice* const* devices, int deviceCount,
                                         const TraceFileWriter& trace)
    : deviceCount_(deviceCount < MAX_DEVICES ? deviceCount : MAX_DEVICES), trace_(trace) {
  for (int i = 0; i < deviceCount_; ++i) devices_[i] = devices[i];
}

// Catches up by length: an access that adds two violations gets its line pushed twice, one that
// adds none pushes nothing. Called before the trace has the access, it would record the line of an
// earlier one.
void ViolationTraceLines::observe(const PortAccess&, uint64_t) {
  for (int i = 0; i < deviceCount_; ++i) {
    // A violation is noted by the device during the access it is about, before the observers
    // are told of that access.
    const size_t kept = devices_[i]->violations().size();
    while (lines_[i].size() < kept) lines_[i].push_back(trace_.lineOfLastAccess());
  }
}

namespace {
// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// beyond U+10FFFF), or 0 when there is none.
size_t utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool isUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A JSON string that every parser takes: quotes, backslashes and control characters escaped,
// UTF-8 as it is, and each byte that is not UTF-8 given as U+FFFD, the replacement character.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = utf8SequenceAt(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// A file name: a JSON string when it is UTF-8; else, since a name is bytes and JSON strings
// are text, an array of its bytes as numbers (as journalctl's JSON gives such a field), so that
// no byte is lost.
std::string jsonName(const std::string& name) {
  if (isUtf8(name)) return jsonString(name);
  std::string out = "[";
  for (size_t i = 0; i < name.size(); ++i)
    out += (i == 0 ? "" : ", ") + std::to_string(static_cast<unsigned char>(name[i]));
  return out + "]";
}
}  // namespace

void writeRunReport(FILE* file, const RunReport& r, const char* version) {
  fprintf(file, "{\n  \"program\": \"quavex-sim\",\n  \"version\": %s,\n",
          jsonString(version).c_str());
  fprintf(file, "  \"exit_code\": %d,\n  \"exit_reason\": %s,\n", r.exitCode,
          jsonString(r.exitReason).c_str());
  if (r.stopSignal != 0) {
    fprintf(file, "  \"stopped_by\": \"SIG%s\",\n", sigabbrev_np(r.stopSignal));
  } else {
    fputs("  \"stopped_by\": null,\n", file);
  }
  uint64_t violations = 0;
  for (int i = 0; i < r.deviceCount; ++i) violations += r.devices[i]->violationCount();
  fprintf(file, "  \"host_timing\": %s,\n  \"seed\": %llu,\n", jsonString(r.hostTiming).c_str(),
          static_cast<unsigned long long>(r.seed));
  fprintf(file,
          "  \"device_time_s\": %.9f,\n  \"port_accesses\": %llu,\n  \"violation_count\": %llu,\n",
          r.deviceTimeS, static_cast<unsigned long long>(r.portAccesses),
          static_cast<unsigned long long>(violations));
  fputs("  \"outputs\": {", file);
  for (size_t i = 0; i < r.outputs.size(); ++i) {
    fprintf(file, "%s\n    %s: %s", i == 0 ? "" : ",", jsonString(r.outputs[i].option).c_str(),
            jsonName(r.outputs[i].path).c_str());
  }
  fputs(r.outputs.empty() ? "},\n" : "\n  },\n", file);
  fputs("  \"devices\": [", file);
  for (int d = 0; d < r.deviceCount; ++d) {
    const QuavexDevice& device = *r.devices[d];
    fprintf(file,
            "%s\n    {\n      \"base_address\": \"%03Xh\",\n      \"violation_count\": %llu,\n"
            "      \"violations\": [",
            d == 0 ? "" : ",", device.baseAddress(),
            static_cast<unsigned long long>(device.violationCount()));
    const std::vector<Violation>& kept = device.violations();
    for (size_t v = 0; v < kept.size(); ++v) {
      fprintf(file, "%s\n        {\"access\": %llu, \"device_time_ns\": %llu, \"trace_line\": ",
              v == 0 ? "" : ",", static_cast<unsigned long long>(kept[v].accessNumber),
              static_cast<unsigned long long>(kept[v].timeNs));
      if (r.traceLines != nullptr) {
        fprintf(file, "%llu", static_cast<unsigned long long>(r.traceLines->line(d, v)));
      } else {
        fputs("null", file);
      }
      fprintf(file, ", \"kind\": %s, \"value\": \"%02Xh\"}",
              jsonString(violationName(kept[v].kind)).c_str(), kept[v].value);
    }
    fputs(kept.empty() ? "]\n    }" : "\n      ]\n    }", file);
  }
  fputs(r.deviceCount == 0 ? "]\n}\n" : "\n  ]\n}\n", file);
}
