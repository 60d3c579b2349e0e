// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/posix/runtime_library.h"

#include <dlfcn.h>
#include <string.h>

bool RuntimeLibrary::open() {
  int flags = RTLD_NOW | RTLD_LOCAL;
#if !defined(__SANITIZE_ADDRESS__)
  if (ownSymbolsFirst_) flags |= RTLD_DEEPBIND;
#endif
  handle_ = dlopen(file_, flags);
  if (handle_ != nullptr) return true;
  // The loader's reason names the file itself, mostly.
  const std::string reason = dlerror();
  error_ =
      "cannot load " +
      (reason.compare(0, strlen(file_), file_) == 0 ? reason : std::string(file_) + ": " + reason);
  return false;
}

void* RuntimeLibrary::symbol(const char* name) {
  void* address = dlsym(handle_, name);
  // Only the first missing function is reported.
  if (address == nullptr && error_.empty()) error_ = std::string(file_) + " lacks " + name;
  return address;
}
