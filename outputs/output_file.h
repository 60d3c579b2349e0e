// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

// One output of a run, written as coreutils write theirs and never left looking complete when
// it is not.
// - The name "-" is standard output, written directly.
// - A symbolic link is followed (a dangling one too): its target is what gets written.
// - A new file, or an existing one with no other links, is written as a file with no name in
//   the target's folder (under a short hidden name where the filesystem has no such files),
//   given a hidden name when finished and renamed into place, so that a failed or refused run
//   leaves the old file as it was and a run killed outright leaves no piece; the new file keeps
//   the old one's mode and owner. The folder is held open from the start: moved during the run,
//   it gets the finished file (or loses the unfinished one) where it now is.
// - An existing file with other hard links, or whose owner cannot be kept, is written the same
//   way and copied into place at the end, so that every link and the owner stay.
// - A file the user may not write is refused with the system's reason before anything is
//   written, as is a directory.
// - A special file (/dev/full, a pipe, a terminal) is written directly. Where the write can
//   block (a pipe or FIFO whose reader does not read), a stop signal is not held up by it: a
//   few milliseconds after the stop the output is given up as "a blocked reader".
// The first error of any write, flush or close is kept with the system's reason: a full disk,
// or a file-size limit (EFBIG: the program ignores SIGXFSZ, see stop_signals.h).
// The name that means standard output for an output, standard input for an input.
constexpr char STANDARD_STREAM[] = "-";

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with the system's reason when the file cannot be written.
  bool open(const std::string& path, std::string& why);
  // The name given to open(), once it opened; empty before and after a failed open.
  const std::string& path() const { return path_; }
  // The descriptor to write to (the temporary file's, for a regular file).
  int fd() const { return fd_; }
  // A buffered stream over fd() whose write errors are kept here; made on first use. It seeks
  // where the descriptor does.
  FILE* stream();
  // Whether what has been written can be gone back to and rewritten (a regular file opened
  // without O_APPEND; not a pipe).
  bool canSeek() const;
  // Flushes, closes and puts the file in place; false with the reason when anything failed on
  // the way, in which case nothing new is left under the name (a special file gets what it
  // got; a file copied into place may be left short, and the reason says so).
  bool commit(std::string& why);
  // Removes the unfinished file; nothing happens to a file already in place.
  void discard();
  // Removes the unfinished file and flushes nothing, for an end that may come on any thread
  // while another writes (out of memory): the descriptors stay open until the process ends.
  void abandon();
  // Whether commit() put the whole file in place: what a report may list as written.
  bool written() const { return written_; }
  // The name of the file written: path(), or, when its folder was moved during the run, the
  // name it now has there.
  const std::string& placedAt() const { return placedAt_; }

 private:
  bool openAny(const std::string& path, std::string& why);
  static ssize_t writeCookie(void* cookie, const char* bytes, size_t size);
  static int seekCookie(void* cookie, off64_t* offset, int whence);
  // Keeps the first error (the system's errno) of any write, flush or close.
  void noteError(int errnoValue);
  bool closeAll();
  bool openTemporary(const std::string& target, std::string& why);
  // A write of `size` more bytes at the end of the file of our own, its space taken ahead first
  // where it is not yet; the space taken and not written given back.
  void reserveFor(size_t size);
  void giveBackReserved();
  void nameUnnamed();
  bool copyIntoPlace();
  void closeFolder();
  std::string nameInFolderNow() const;

  std::string path_;
  std::string target_;  // the file written in the end: path_ with its links followed
  // The folder the file is written in, held open so that renames and removals still reach it
  // when it has moved; the names below are in it.
  int folderFd_ = -1;
  std::string targetName_;
  std::string temporaryName_;  // empty for a special file, and once committed or discarded
  bool unnamed_ = false;       // written as a file with no name yet (O_TMPFILE)
  // While the file of our own is written from its start on with no seek: its end, and the end
  // of the space the filesystem has given it ahead of its writes.
  bool reserving_ = false;
  off64_t writtenTo_ = 0;
  off64_t reservedTo_ = 0;
  int fd_ = -1;
  int inPlaceFd_ = -1;  // the existing file, when the result is copied into it
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // the stream's: stdio makes only 8 KiB of its own
  int errno_ = 0;
  bool mayBlock_ = false;       // not a regular file: written through the stop's grace
  bool blockedAtStop_ = false;  // given up after a stop, its reader taking nothing
  bool written_ = false;
  std::string placedAt_;
};

// Two names for the same file (the same name, links to one file, or links that lead to one
// name). A character device (/dev/null) can take any number of outputs and is never the same.
bool sameFile(const std::string& a, const std::string& b);

// The name with its symbolic links followed, a dangling last link too; false with the reason
// (a loop of links, say).
bool followLinks(const std::string& path, std::string& target, std::string& why);
