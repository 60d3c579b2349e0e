// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/command_line.h"

#include <stdio.h>

// Splits and classifies command-line words, and makes them fit to print in one-line messages. Both
// refusal texts pass the word through the quoting functions, so control characters in it cannot
// break up the message.
OptionWord splitOptionWord(const char* text) {
  OptionWord word;
  word.name = text;
  const size_t equals = word.name.find('=');
  // "--port=D010h" splits at the first equals sign, so a value may contain more of them. A word
  // with a single dash stays whole.
  if (word.name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    word.value = word.name.substr(equals + 1);
    word.name.erase(equals);
    word.valueGiven = true;
  }
  return word;
}

bool nextWordIsValue(int argc, const char* const* argv, int i) {
  return i + 1 < argc && !(argv[i + 1][0] == '-' && argv[i + 1][1] != '\0');
}

std::string unknownWordRefusal(const std::string& word, const char* program) {
  // An empty word has '\0' at index 0, so it is shown as ''.
  return word[0] == '-'
             ? "unknown option " + shownWord(word) + " (see " + program + " --help)"
             : "unexpected argument " + quotedWord(word) + " (see " + program + " --help)";
}

namespace {
// The escape of a control character as C writes it, or empty for any other byte.
std::string controlEscape(unsigned char c) {
  if (c == '\n') return "\\n";
  if (c == '\t') return "\\t";
  if (c >= 0x20 && c != 0x7F) return "";
  char escaped[8];
  snprintf(escaped, sizeof escaped, "\\%03o", c);
  return escaped;
}
}  // namespace

std::string quotedWord(const std::string& word) {
  std::string shown = "'";
  for (unsigned char c : word) {
    const std::string escape = controlEscape(c);
    if (!escape.empty()) {
      shown += escape;
    } else if (c == '\'' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "'";
}

std::string escapedControls(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    const std::string escape = controlEscape(c);
    if (escape.empty()) {
      shown += static_cast<char>(c);
    } else {
      shown += escape;
    }
  }
  return shown;
}

void printMessage(const char* program, const std::string& line) {
  fprintf(stderr, "%s: %s\n", program, escapedControls(line).c_str());
}

std::string shownWord(const std::string& word) {
  for (unsigned char c : word) {
    if (c < 0x20 || c == 0x7F) return quotedWord(word);
  }
  return word;
}
