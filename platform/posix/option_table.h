// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// One row of a program's option table: an option, what its value must be, what it does, and its
// lines in --help; or a line of --help's own between the options (a heading, a note).
struct OptionRule {
  enum class Kind : uint8_t {
    Text,     // a line of --help only
    Flag,     // no value
    Action,   // no value, and it may end the reading (--help, --version)
    Number,   // decimal digits from min to max
    Hex,      // at most as many hexadecimal digits as max has, up to max
    Address,  // a base address in hexadecimal, 0001 to FFFD
    File,     // a name, not empty; given once
    Word,     // a value that `check` takes
  };
  using Apply = std::function<void(uint64_t number, const std::string& value)>;
  using Check = std::function<bool(const std::string& value, uint64_t& number)>;

  Kind kind;
  const char* name;      // "--port"; for Text, the line itself
  const char* argument;  // in --help after the name ("ADDR"), or null
  const char* help;      // its lines in --help, '\n' between them
  Apply apply;
  // What the value must be, as a refusal says it ("takes ..."); for Number, its unit ("port
  // accesses"), from which the words are made.
  const char* takes = "";
  uint64_t min = 0, max = 0;  // Number, Hex
  Check check;                // Word
  // When the value is missing: what the refusal says the option needs (else what it takes).
  const char* needs = nullptr;
  bool once = false;            // given twice is refused (a File always is)
  bool endsReading = false;     // an Action after which the rest is not read
  const char* alias = nullptr;  // another name ("-h")
};

// The rows, each made so.
OptionRule textRow(const char* line);
OptionRule flagRule(const char* name, const char* help, OptionRule::Apply apply);
OptionRule actionRule(const char* name, const char* help, bool endsReading, OptionRule::Apply apply,
                      const char* alias = nullptr);
OptionRule numberRule(const char* name, const char* argument, const char* unit, uint64_t min,
                      uint64_t max, const char* help, OptionRule::Apply apply);
OptionRule hexRule(const char* name, const char* argument, const char* takes, uint64_t max,
                   const char* help, OptionRule::Apply apply);
OptionRule addressRule(const char* name, const char* argument, const char* help,
                       OptionRule::Apply apply);
OptionRule fileRule(const char* name, const char* argument, const char* help,
                    OptionRule::Apply apply);
OptionRule wordRule(const char* name, const char* argument, const char* takes,
                    OptionRule::Check check, const char* help, OptionRule::Apply apply);

// A program's command line: its options in one table, which both reads the words and makes
// --help, so that the two cannot part.
class OptionTable {
 public:
  OptionTable(const char* program, std::vector<OptionRule> rules)
      : program_(program), rules_(std::move(rules)) {}

  enum class Outcome : uint8_t { Read, Ended, Refused };
  // Reads the words GNU's way ("--name=value", "--name value"), applying each rule. Ended: an
  // Action that ends the reading was given. Refused: one line for standard error in `refusal`
  // (without the program's name).
  Outcome read(int argc, const char* const* argv, std::string& refusal) const;

  // --help: the head, the rows (each option's name and argument, its help from `column` on, or
  // two spaces after a name that reaches it), the tail.
  std::string help(const char* head, const char* tail, size_t column) const;

 private:
  const OptionRule* ruleNamed(const std::string& word) const;

  const char* program_;
  std::vector<OptionRule> rules_;
};
