// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "core/console.h"

// A console that keeps standard output and the screen apart and turns the end of the program
// into a jump back to the test. The program core has no destructors to skip.
class TestConsole final : public Console {
 public:
  void writeText(const char* message) override {
    while (*message != '$') stdoutText += *message++;
  }
  void teletype(char character) override { screenText += character; }
  void waitKey() override {
    ++keysTaken;
    if (onKey) onKey();
  }
  [[noreturn]] void exitProgram(uint8_t code) override {
    exitCode = code;
    if (exitJump_ == nullptr) abort();
    longjmp(*exitJump_, 1);
  }

  // Runs the body; true when the program ended inside it (exitCode tells how).
  template <typename Body>
  bool endsProgram(Body&& body) {
    jmp_buf jump;
    exitJump_ = &jump;
    if (setjmp(jump) == 0) {
      body();
      return false;
    }
    return true;
  }

  std::string stdoutText;
  std::string screenText;
  int keysTaken = 0;
  std::function<void()> onKey;
  std::optional<int> exitCode;

 private:
  jmp_buf* exitJump_ = nullptr;
};

// Names table cases after their `name` field.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};
