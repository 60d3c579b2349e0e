// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// A shared library opened when a run first needs it rather than when the program starts, so
// that a run which does not use it neither maps it nor pays for its relocations.
class RuntimeLibrary {
 public:
  // ownSymbolsFirst: the library's references to its own functions and data are looked up in
  // it before the program's libraries (dlopen's RTLD_DEEPBIND), for a large library that
  // refers to itself a great deal; not in a sanitizer build, whose runtime refuses it.
  explicit RuntimeLibrary(const char* file, bool ownSymbolsFirst = false)
      : file_(file), ownSymbolsFirst_(ownSymbolsFirst) {}
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  // Opens the library the first time and has `resolveAll` look up its functions with resolve().
  // False with the reason when it cannot be opened or lacks a function, then and on every
  // later call.
  template <typename ResolveAll>
  bool load(ResolveAll resolveAll, std::string& why) {
    if (!tried_) {
      tried_ = true;
      if (open()) resolveAll(*this);
      loaded_ = error_.empty();
    }
    why = error_;
    return loaded_;
  }

  template <typename Function>
  void resolve(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  bool open();
  // The function's address, or null with the reason kept.
  void* symbol(const char* name);

  const char* file_;
  bool ownSymbolsFirst_;
  void* handle_ = nullptr;
  bool tried_ = false;
  bool loaded_ = false;
  std::string error_;
};
