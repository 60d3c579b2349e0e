// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/command_line.h"

OptionWord splitOptionWord(const char* text) {
  OptionWord word;
  word.name = text;
  const size_t equals = word.name.find('=');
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
  return word[0] == '-' ? "unknown option " + word + " (see " + program + " --help)"
                        : "unexpected argument '" + word + "' (see " + program + " --help)";
}
