// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/option_table.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/posix/command_line.h"
#include "platform/posix/port_address.h"

namespace {
using Kind = OptionRule::Kind;

OptionRule row(Kind kind, const char* name, const char* argument, const char* help,
               OptionRule::Apply apply) {
  OptionRule rule{};
  rule.kind = kind;
  rule.name = name;
  rule.argument = argument;
  rule.help = help;
  rule.apply = std::move(apply);
  return rule;
}

// Digits only, in the base, with no sign and no overflow.
bool parseUnsigned(const std::string& text, int base, uint64_t& value) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit =
        base == 10 ? (c >= '0' && c <= '9') : isxdigit(static_cast<unsigned char>(c));
    if (!digit) return false;
  }
  errno = 0;
  char* end = nullptr;
  value = strtoull(text.c_str(), &end, base);
  return errno == 0 && *end == '\0';
}

// What the value must be, in a refusal's words.
std::string describe(const OptionRule& rule) {
  switch (rule.kind) {
    case Kind::Address:
      return "a base address in hexadecimal, 0001 to FFFD";
    case Kind::Number:
      if (rule.takes[0] == '\0') return "a whole number";
      return "from " + std::to_string(rule.min) + " to " + std::to_string(rule.max) + " " +
             rule.takes;
    case Kind::File:
      return "a FILE";
    default:
      return rule.takes;
  }
}

// Whether the value fits the rule, and its number.
bool fits(const OptionRule& rule, const std::string& value, uint64_t& number) {
  switch (rule.kind) {
    case Kind::Address: {
      uint16_t address = 0;
      if (!parsePortAddress(value.c_str(), address)) return false;
      number = address;
      return true;
    }
    case Kind::Hex:
      return value.size() <= (rule.max > 0xFF ? 4u : 2u) && parseUnsigned(value, 16, number) &&
             number <= rule.max;
    case Kind::Number:
      return parseUnsigned(value, 10, number) && number >= rule.min && number <= rule.max;
    case Kind::Word:
      return rule.check(value, number);
    default:
      return true;
  }
}

// The rule's first line in --help: its name and argument, then its help from the column on.
std::string helpLines(const OptionRule& rule, size_t column) {
  std::string start = std::string("      ") + rule.name;
  if (rule.argument != nullptr) start += std::string(" ") + rule.argument;
  start += start.size() < column ? std::string(column - start.size(), ' ') : "  ";
  std::string lines = start;
  for (const char* line = rule.help; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (line != rule.help) lines += std::string(column, ' ');
    lines.append(line, length) += '\n';
    line += length + (end != nullptr ? 1 : 0);
  }
  return lines;
}
}  // namespace

OptionRule textRow(const char* line) {
  return row(Kind::Text, line, nullptr, "", nullptr);
}
OptionRule flagRule(const char* name, const char* help, OptionRule::Apply apply) {
  return row(Kind::Flag, name, nullptr, help, std::move(apply));
}
OptionRule actionRule(const char* name, const char* help, bool endsReading, OptionRule::Apply apply,
                      const char* alias) {
  OptionRule rule = row(Kind::Action, name, nullptr, help, std::move(apply));
  rule.endsReading = endsReading;
  rule.alias = alias;
  return rule;
}
OptionRule numberRule(const char* name, const char* argument, const char* unit, uint64_t min,
                      uint64_t max, const char* help, OptionRule::Apply apply) {
  OptionRule rule = row(Kind::Number, name, argument, help, std::move(apply));
  rule.takes = unit;
  rule.min = min;
  rule.max = max;
  return rule;
}
OptionRule hexRule(const char* name, const char* argument, const char* takes, uint64_t max,
                   const char* help, OptionRule::Apply apply) {
  OptionRule rule = row(Kind::Hex, name, argument, help, std::move(apply));
  rule.takes = takes;
  rule.max = max;
  return rule;
}
OptionRule addressRule(const char* name, const char* argument, const char* help,
                       OptionRule::Apply apply) {
  return row(Kind::Address, name, argument, help, std::move(apply));
}
OptionRule fileRule(const char* name, const char* argument, const char* help,
                    OptionRule::Apply apply) {
  OptionRule rule = row(Kind::File, name, argument, help, std::move(apply));
  rule.once = true;
  return rule;
}
OptionRule wordRule(const char* name, const char* argument, const char* takes,
                    OptionRule::Check check, const char* help, OptionRule::Apply apply) {
  OptionRule rule = row(Kind::Word, name, argument, help, std::move(apply));
  rule.takes = takes;
  rule.check = std::move(check);
  return rule;
}

const OptionRule* OptionTable::ruleNamed(const std::string& word) const {
  for (const OptionRule& rule : rules_) {
    if (rule.kind == Kind::Text) continue;
    if (word == rule.name || (rule.alias != nullptr && word == rule.alias)) return &rule;
  }
  return nullptr;
}

OptionTable::Outcome OptionTable::read(int argc, const char* const* argv,
                                       std::string& refusal) const {
  std::vector<const OptionRule*> given;
  for (int i = 1; i < argc; ++i) {
    OptionWord split = splitOptionWord(argv[i]);
    const std::string& word = split.name;
    const OptionRule* rule = ruleNamed(word);
    if (rule == nullptr) {
      refusal = unknownWordRefusal(word, program_);
      return Outcome::Refused;
    }
    if (rule->kind == Kind::Flag || rule->kind == Kind::Action) {
      if (split.valueGiven) {
        refusal = word + " takes no value";
        return Outcome::Refused;
      }
      rule->apply(0, "");
      if (rule->endsReading) return Outcome::Ended;
      continue;
    }
    if (!split.valueGiven) {
      if (!nextWordIsValue(argc, argv, i)) {
        if (rule->needs != nullptr) {
          refusal = word + " needs " + rule->needs;
        } else {
          refusal = word + " needs " + describe(*rule);
          if (i + 1 < argc) refusal += ", before " + shownWord(argv[i + 1]);
        }
        return Outcome::Refused;
      }
      split.value = argv[++i];
    }
    uint64_t number = 0;
    if (rule->kind == Kind::File && split.value.empty()) {
      refusal = word + " takes a FILE, not an empty name";
      return Outcome::Refused;
    }
    if (!fits(*rule, split.value, number)) {
      refusal = word + " takes " + describe(*rule) + ", not " + quotedWord(split.value);
      return Outcome::Refused;
    }
    // A second value for the same option would silently win over the first.
    if (rule->once) {
      for (const OptionRule* earlier : given) {
        if (earlier == rule) {
          refusal = word + " is given twice";
          return Outcome::Refused;
        }
      }
      given.push_back(rule);
    }
    rule->apply(number, split.value);
  }
  return Outcome::Read;
}

std::string OptionTable::help(const char* head, const char* tail, size_t column) const {
  std::string text = head;
  for (const OptionRule& rule : rules_) {
    text += rule.kind == Kind::Text ? std::string(rule.name) + "\n" : helpLines(rule, column);
  }
  return text + tail;
}
