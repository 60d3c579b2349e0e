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

// Whether one of them is standard output ("-", or another name for the pipe it is): the
// program's own messages then go elsewhere.
bool writesToStandardOutput(const std::vector<NamedOutput>& outputs);

// An output's name as messages show it: "standard output" for "-".
std::string outputName(const std::string& path);

// A JSON string that every parser takes: quotes, backslashes and control characters escaped,
// UTF-8 as it is, and each byte that is not UTF-8 given as U+FFFD, the replacement character.
std::string jsonString(const std::string& text);
// A file name in JSON: a string when it is UTF-8; else, since a name is bytes and JSON strings
// are text, an array of its bytes as numbers (as journalctl's JSON gives such a field), so that
// no byte is lost.
std::string jsonName(const std::string& name);
