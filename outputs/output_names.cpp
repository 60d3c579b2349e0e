// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputs/output_names.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outputs/output_file.h"
#include "platform/posix/command_line.h"

namespace {
// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, nothing
// beyond U+10FFFF), or 0 when there is none.
size_t utf8SequenceAt(const std::string& text, size_t at) {
  // Plain char may be signed: 0xC3 would then read as -61 and pass the `< 0x80` test below as
  // ASCII.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // The leads left out are no start of a character: 0x80 to 0xBF only continue one, and 0xC0 and
  // 0xC1 could only spell ASCII in two bytes. They end at the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first character that needs three bytes; a lower second byte would be
    // overlong.
    if (lead == 0xE0) low = 0xA0;
    // ED 9F BF is U+D7FF; ED A0 80 would be the surrogate U+D800.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point there is.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text is refused before its
  // missing bytes are read.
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
}  // namespace

std::string refuseOutputNames(const std::vector<NamedOutput>& outputs) {
  const char* toStandardOutput = nullptr;
  for (const NamedOutput& output : outputs) {
    if (output.path != STANDARD_STREAM) continue;
    if (toStandardOutput != nullptr)
      return std::string(toStandardOutput) + " and " + output.option +
             " cannot both go to standard output";
    toStandardOutput = output.option;
  }
  if (toStandardOutput != nullptr && isatty(STDOUT_FILENO))
    return std::string(toStandardOutput) +
           " - would write to the terminal; redirect standard output, or give a FILE";
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].path.empty() || outputs[i].path == STANDARD_STREAM) continue;
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].path.empty() && sameFile(outputs[i].path, outputs[j].path)) {
        return std::string(outputs[i].option) + " and " + outputs[j].option +
               " name the same file, " + shownWord(outputs[i].path);
      }
    }
  }
  return "";
}

bool writesToStandardOutput(const std::vector<NamedOutput>& outputs) {
  // By its name, or by another that leads to the same pipe or FIFO (/dev/stdout, /proc/self/fd/1).
  struct stat standardOutput = {};
  // Only a pipe is compared by device and inode; with standard output on anything else, or closed,
  // only the name "-" counts.
  const bool pipeOut =
      fstat(STDOUT_FILENO, &standardOutput) == 0 && S_ISFIFO(standardOutput.st_mode);
  for (const NamedOutput& output : outputs) {
    if (output.path == STANDARD_STREAM) return true;
    struct stat info = {};
    if (pipeOut && !output.path.empty() && stat(output.path.c_str(), &info) == 0 &&
        info.st_dev == standardOutput.st_dev && info.st_ino == standardOutput.st_ino)
      return true;
  }
  return false;
}

std::string outputName(const std::string& path) {
  return path == STANDARD_STREAM ? "standard output" : shownWord(path);
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = utf8SequenceAt(text, at);
    if (length == 0) {
      // One bad byte is replaced and the scan resumes at the next: E2 82 followed by "(" gives two
      // replacement characters and then the bracket, which is kept.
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

// One bad byte turns the whole name into numbers: "a" followed by 0xFF gives [97, 255].
std::string jsonName(const std::string& name) {
  if (isUtf8(name)) return jsonString(name);
  std::string out = "[";
  for (size_t i = 0; i < name.size(); ++i)
    out += (i == 0 ? "" : ", ") + std::to_string(static_cast<unsigned char>(name[i]));
  return out + "]";
}
