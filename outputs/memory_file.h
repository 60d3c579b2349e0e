// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

// A file in memory, for a writer that takes a FILE (a trace, a dump, a report) where its bytes
// are wanted as a string; the bytes are taken once, when the file is closed.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&bytes_, &size_)) {}
  ~MemoryFile() {
    if (file_ != nullptr) fclose(file_);
    free(bytes_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  FILE* file() { return file_; }
  // What was written; the file is closed.
  std::string bytes() {
    fclose(file_);
    file_ = nullptr;
    return std::string(bytes_, size_);
  }

 private:
  char* bytes_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};
