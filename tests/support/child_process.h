// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

// One run of a program with no terminal (its own session), standard input from /dev/null, and
// its output kept.
struct ChildRun {
  int exitCode = -1;  // -1000 - N when killed by signal N
  std::string output;
  std::string errors;
};

// environment: NAME=VALUE settings added to this process's own.
ChildRun runChild(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {});

// The whole of a file, or nothing when it cannot be read.
std::string readWholeFile(const std::string& path);

// The names in a directory ("." and ".." left out), in the directory's order.
std::vector<std::string> filesIn(const std::string& directory);
