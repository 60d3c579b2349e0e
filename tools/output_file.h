#pragma once

#include <stdio.h>

#include <string>

// One output of a run, never left looking complete when it is not. A regular file (or a name
// not yet taken) is written under a temporary name beside it and renamed into place only when
// it is finished; an existing file is not touched before then. A special file (/dev/full, a
// pipe, a terminal) is written directly. The first error of any write, flush or close is kept
// with the system's reason.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with the system's reason when the file cannot be created.
  bool open(const std::string& path, std::string& why);
  const std::string& path() const { return path_; }
  // The descriptor to write to (the temporary file's, for a regular file).
  int fd() const { return fd_; }
  // A buffered stream over fd() whose write errors are kept here; made on first use.
  FILE* stream();
  // Flushes, closes and renames into place; false with the reason when anything failed on the
  // way, in which case nothing is left under the name (a special file gets what it got).
  bool commit(std::string& why);
  // Removes the unfinished file; nothing happens to a file already in place.
  void discard();

 private:
  static ssize_t writeCookie(void* cookie, const char* bytes, size_t size);
  // Keeps the first error (the system's errno) of any write, flush or close.
  void noteError(int errnoValue);
  bool closeAll();

  std::string path_;
  std::string temporaryPath_;  // empty for a special file, and once committed or discarded
  int fd_ = -1;
  FILE* stream_ = nullptr;
  int errno_ = 0;
};

// Two names for the same file (the same name, or links to one existing file).
bool sameFile(const std::string& a, const std::string& b);
