// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

// The files a run writes, by option ("--trace"), with the names the command line gives (an empty
// name: not written).
struct NamedOutput {
  const char* option;
  const std::string& path;
};

// The refusal for outputs that cannot be written as named, or empty: two to standard output
// ("-"), one to standard output when that is a terminal, two names for one file.
std::string refuseOutputNames(const std::vector<NamedOutput>& outputs);

// Whether one of them is standard output: the program's own messages then go elsewhere.
bool writesToStandardOutput(const std::vector<NamedOutput>& outputs);

// An output's name as messages show it: "standard output" for "-".
std::string outputName(const std::string& path);

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are
// (file names are bytes, and shown so).
std::string jsonString(const std::string& text);
