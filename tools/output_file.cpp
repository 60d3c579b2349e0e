/*
 * Writes one output so that a regular file takes its name only once finished: the bytes go to a
 * temporary file, which commit renames into place and discard removes. Stream writes, closes and
 * the rename share one error state, errno_, where the first failure stays and makes commit fail.
 * Call open first, then write, then commit; without a commit the destructor discards. A separate
 * check tells whether two names mean one file, even before either exists.
 */
#include "tools/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_console.h"

namespace {
// The temporary name: hidden, in the same directory, so the rename cannot cross filesystems.
std::string temporaryTemplate(const std::string& path) {
  // "out/a.wav" becomes "out/.a.wav.XXXXXX", and "a.wav" becomes ".a.wav.XXXXXX"; mkostemp fills
  // in the X's.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return directory + "." + name + ".XXXXXX";
}

// The mask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
// 0644.
mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}
}  // namespace

bool OutputFile::open(const std::string& path, std::string& why) {
  path_ = path;
  struct stat info = {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      why = strerror(EISDIR);
      return false;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) why = strerror(errno);
    return fd_ >= 0;
  }
  std::string name = temporaryTemplate(path);
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    why = strerror(errno);
    return false;
  }
  temporaryPath_ = name;
  // mkostemp creates the file with mode 0600, which the rename would otherwise carry over to the
  // finished file.
  fchmod(fd_, creationMode());
  return true;
}

ssize_t OutputFile::writeCookie(void* cookie, const char* bytes, size_t size) {
  OutputFile& file = *static_cast<OutputFile*>(cookie);
  // After one failure nothing more is written, so no later bytes can follow a gap.
  if (file.errno_ != 0) return -1;
  if (!writeFully(file.fd_, bytes, size)) {
    file.noteError(errno);
    return -1;
  }
  return static_cast<ssize_t>(size);
}

FILE* OutputFile::stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    cookie_io_functions_t functions = {};
    // With no close function set, fclose only flushes; closeAll closes the descriptor itself.
    functions.write = writeCookie;
    stream_ = fopencookie(this, "w", functions);
    if (stream_ != nullptr) setvbuf(stream_, nullptr, _IOFBF, 1 << 16);
  }
  return stream_;
}

void OutputFile::noteError(int errnoValue) {
  if (errno_ == 0) errno_ = errnoValue != 0 ? errnoValue : EIO;
}

bool OutputFile::closeAll() {
  if (stream_ != nullptr) {
    if (fclose(stream_) != 0) noteError(errno);
    stream_ = nullptr;
  }
  if (fd_ >= 0) {
    if (close(fd_) != 0) noteError(errno);
    fd_ = -1;
  }
  return errno_ == 0;
}

bool OutputFile::commit(std::string& why) {
  // Buffered bytes may fail only at the closing flush, so the rename waits for closeAll's verdict.
  if (closeAll() && !temporaryPath_.empty() && rename(temporaryPath_.c_str(), path_.c_str()) != 0)
    noteError(errno);
  if (errno_ != 0) {
    why = strerror(errno_);
    discard();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputFile::discard() {
  closeAll();
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

namespace {
// The name with its directory resolved, for names of files that may not exist yet.
std::string resolvedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char* resolved = realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string name =
      std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  free(resolved);
  return name;
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b || resolvedName(a) == resolvedName(b)) return true;
  struct stat first = {}, second = {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
