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

// A word of the command line as a message quotes it: in single quotes, with control characters,
// quotes and backslashes escaped as C writes them ('7\n'), so that the message stays one line.
std::string quotedWord(const std::string& word);
// A word (a file name) as a message shows it: as it is, or, when it holds a control character,
// quoted as quotedWord does.
std::string shownWord(const std::string& word);

// A message's text with its control characters escaped as quotedWord escapes them (\n, \t,
// \033), so that a line stays one line and cannot drive the terminal.
std::string escapedControls(const std::string& text);
// "PROGRAM: LINE" on standard error, the line's control characters escaped.
void printMessage(const char* program, const std::string& line);
