// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// The words of a command line as the programs here read them, GNU's way: "--name=value" is an
// option with its value, "--name value" too when the next word can be a value.
struct OptionWord {
  std::string name;   // "--port", or the word itself when it has no "=value"
  std::string value;  // after "=", when given so
  bool valueGiven = false;
};
OptionWord splitOptionWord(const char* word);

// Whether the word after argv[i] can be its value: there is one and it is no option ("--wav
// --play" is a missing FILE, not a file); "-" alone can be.
bool nextWordIsValue(int argc, const char* const* argv, int i);

// The refusal for a word no rule takes: an unknown option, or an argument where none goes.
std::string unknownWordRefusal(const std::string& word, const char* program);
