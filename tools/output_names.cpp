// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/output_names.h"

#include <stdio.h>
#include <unistd.h>

#include "tools/output_file.h"

// Returns the first refusal found; nothing is opened or created here. Standard output is dealt
// with before the files, since its rules need no look at the file system.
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
    // Starting at i + 1 compares each pair once: three files give 0-1, 0-2 and 1-2. Empty names
    // are passed over, as two outputs that are not written would otherwise count as one file.
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (!outputs[j].path.empty() && sameFile(outputs[i].path, outputs[j].path)) {
        return std::string(outputs[i].option) + " and " + outputs[j].option +
               " name the same file, " + outputs[i].path;
      }
    }
  }
  return "";
}

bool writesToStandardOutput(const std::vector<NamedOutput>& outputs) {
  for (const NamedOutput& output : outputs)
    if (output.path == STANDARD_STREAM) return true;
  return false;
}

std::string outputName(const std::string& path) {
  return path == STANDARD_STREAM ? "standard output" : shownName(path);
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // As unsigned char, bytes from 80h up do not turn negative and so do not pass for control
  // characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
