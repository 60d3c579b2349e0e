// SPDX-License-Identifier: GPL-2.0-or-later
#include "outputs/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/command_line.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/stop_signals.h"

namespace {
constexpr size_t NAME_MAX_BYTES = 255;
constexpr size_t TEMPORARY_SUFFIX_BYTES = 7;  // ".XXXXXX", as mkstemp's
constexpr int MAX_LINKS_FOLLOWED = 40;        // as the kernel's own limit
constexpr int TEMPORARY_NAME_TRIES = 100;     // as many names as mkstemp tries, near enough
constexpr size_t STREAM_BUFFER_BYTES = 64 * 1024;
// A file grown write by write has the filesystem find room for each of its blocks as it is
// written (ext4 reserves each block of a delayed allocation on its own: a quarter of the
// kernel's time in writing a 45 MB trace); space taken in large pieces ahead of the writes is
// cheaper. From the file's first RESERVE_FROM bytes on (a report or a small file takes none),
// RESERVE_AHEAD at a time; what is not written is given back when the file is finished.
constexpr off64_t RESERVE_FROM = off64_t{1} << 20;
constexpr off64_t RESERVE_AHEAD = off64_t{8} << 20;

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The temporary name: hidden, in the same folder, so the rename cannot cross filesystems; the
// name is cut short where it would make the hidden one too long for the filesystem.
std::string temporaryName(const std::string& name) {
  constexpr size_t room = NAME_MAX_BYTES - 1 - TEMPORARY_SUFFIX_BYTES;
  return "." + name.substr(0, room) + ".";
}

// TEMPORARY_SUFFIX_BYTES - 1 characters as mkstemp gives them: letters and digits.
std::string randomSuffix() {
  static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[TEMPORARY_SUFFIX_BYTES - 1] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness at hand: the time and the process make a name that may collide, which the
    // exclusive create below then tries again.
    const uint64_t seed = static_cast<uint64_t>(clock()) * 2654435761u ^ getpid();
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += characters[byte % (sizeof characters - 1)];
  return suffix;
}

mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}
}  // namespace

bool followLinks(const std::string& path, std::string& target, std::string& why) {
  target = path;
  for (int links = 0; links <= MAX_LINKS_FOLLOWED; ++links) {
    struct stat info = {};
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0) {
      why = strerror(errno);
      return false;
    }
    link.resize(static_cast<size_t>(length));
    target = link[0] == '/' ? link : directoryOf(target) + link;
  }
  why = strerror(ELOOP);
  return false;
}

bool OutputFile::open(const std::string& path, std::string& why) {
  if (!openAny(path, why)) {
    path_.clear();
    return false;
  }
  struct stat info = {};
  mayBlock_ = fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode);
  return true;
}

bool OutputFile::openAny(const std::string& path, std::string& why) {
  path_ = path;
  if (path == STANDARD_STREAM) {
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) why = strerror(errno);
    return fd_ >= 0;
  }
  struct stat info = {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    why = strerror(EISDIR);
    return false;
  }
  // Through the kernel's own links too (/dev/stdout to a pipe): whatever it is, written as is.
  if (exists && !S_ISREG(info.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) why = strerror(errno);
    return fd_ >= 0;
  }
  if (!followLinks(path, target_, why)) return false;
  struct stat targetInfo = {};
  if (exists && (stat(target_.c_str(), &targetInfo) != 0 || targetInfo.st_ino != info.st_ino ||
                 targetInfo.st_dev != info.st_dev)) {
    // A link the names do not lead along (a deleted file behind /proc/self/fd): written as is.
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) why = strerror(errno);
    return fd_ >= 0;
  }
  if (!exists) return openTemporary(target_, why) && fchmod(fd_, creationMode()) == 0;
  // The existing file must be one this user may write, as for any program that overwrites it.
  const int existing = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (existing < 0) {
    why = strerror(errno);
    return false;
  }
  if (!openTemporary(target_, why)) {
    close(existing);
    return false;
  }
  fchmod(fd_, info.st_mode & 07777);
  const bool ownerKept = (info.st_uid == geteuid() && info.st_gid == getegid()) ||
                         fchown(fd_, info.st_uid, info.st_gid) == 0;
  if (info.st_nlink > 1 || !ownerKept) {
    inPlaceFd_ = existing;
  } else {
    close(existing);
  }
  return true;
}

bool OutputFile::openTemporary(const std::string& target, std::string& why) {
  const std::string folder = directoryOf(target);
  folderFd_ = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) {
    why = strerror(errno);
    return false;
  }
  targetName_ = target.substr(folder.size());
  // Unnamed until it is whole, where the filesystem has such files and /proc can name it then: a
  // run killed outright (SIGKILL, a power cut) leaves no piece of it behind.
  if (access("/proc/self/fd", X_OK) == 0) {
    fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    reserving_ = unnamed_;
    if (unnamed_) return true;
  }
  const std::string stem = temporaryName(targetName_);
  for (int tried = 0; tried < TEMPORARY_NAME_TRIES; ++tried) {
    const std::string name = stem + randomSuffix();
    fd_ = openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporaryName_ = name;
      reserving_ = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  why = strerror(errno);
  return false;
}

ssize_t OutputFile::writeCookie(void* cookie, const char* bytes, size_t size) {
  OutputFile& file = *static_cast<OutputFile*>(cookie);
  if (file.errno_ != 0 || file.blockedAtStop_) return -1;
  if (!file.mayBlock_) {
    if (file.reserving_) file.reserveFor(size);
    if (writeFully(file.fd_, bytes, size)) return static_cast<ssize_t>(size);
    file.noteError(errno);
    return -1;
  }
  switch (writeUnlessBlockedAtStop(file.fd_, bytes, size)) {
    case WriteOutcome::Written:
      return static_cast<ssize_t>(size);
    case WriteOutcome::BlockedAtStop:
      file.blockedAtStop_ = true;
      return -1;
    case WriteOutcome::Failed:
      break;
  }
  file.noteError(errno);
  return -1;
}

// Only where the filesystem can take space without changing the file's size (ext4, xfs, btrfs,
// tmpfs); elsewhere the first try ends it. A failure (a full disk) ends it too, and gives back
// what was taken, so that what is written then fails where it would have.
void OutputFile::reserveFor(size_t size) {
  const off64_t end = writtenTo_ + static_cast<off64_t>(size);
  writtenTo_ = end;
  if (end <= reservedTo_ || end <= RESERVE_FROM) return;
  const off64_t from = reservedTo_ > RESERVE_FROM ? reservedTo_ : RESERVE_FROM;
  const off64_t ahead = end - from > RESERVE_AHEAD ? end - from : RESERVE_AHEAD;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, ahead) == 0) {
    reservedTo_ = from + ahead;
    return;
  }
  giveBackReserved();
}

// The space beyond the file's end given back: cut at its size, which it keeps. Reserving ends.
void OutputFile::giveBackReserved() {
  reserving_ = false;
  if (reservedTo_ == 0) return;
  reservedTo_ = 0;
  struct stat info = {};
  if (fstat(fd_, &info) != 0) return;
  // A failure leaves the space taken, and the file as it is.
  [[maybe_unused]] const int cut = ftruncate(fd_, info.st_size);
}

int OutputFile::seekCookie(void* cookie, off64_t* offset, int whence) {
  OutputFile& file = *static_cast<OutputFile*>(cookie);
  // A seek may leave a hole, which must stay one: the space beyond the end is given back.
  if (file.reserving_) file.giveBackReserved();
  const off64_t at = lseek64(file.fd_, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

bool OutputFile::canSeek() const {
  const int flags = fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0 && lseek(fd_, 0, SEEK_CUR) >= 0;
}

FILE* OutputFile::stream() {
  if (stream_ == nullptr && fd_ >= 0) {
    cookie_io_functions_t functions = {};
    functions.write = writeCookie;
    functions.seek = seekCookie;
    stream_ = fopencookie(this, "w", functions);
    // A buffer of our own: given none, setvbuf keeps the size stdio picks (8 KiB here).
    if (stream_ != nullptr) {
      streamBuffer_ = std::make_unique<char[]>(STREAM_BUFFER_BYTES);
      setvbuf(stream_, streamBuffer_.get(), _IOFBF, STREAM_BUFFER_BYTES);
    }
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

// The finished file copied over the existing one, which keeps its links and owner.
bool OutputFile::copyIntoPlace() {
  const int finished = openat(folderFd_, temporaryName_.c_str(), O_RDONLY | O_CLOEXEC);
  if (finished < 0 || ftruncate(inPlaceFd_, 0) != 0) {
    noteError(errno);
    if (finished >= 0) close(finished);
    return false;
  }
  static char piece[1 << 16];
  for (;;) {
    const ssize_t count = read(finished, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count < 0) noteError(errno);
      break;
    }
    if (!writeFully(inPlaceFd_, piece, static_cast<unsigned long>(count))) {
      noteError(errno);
      break;
    }
  }
  close(finished);
  if (close(inPlaceFd_) != 0) noteError(errno);
  inPlaceFd_ = -1;
  return errno_ == 0;
}

// The unnamed file, whole, linked into its folder under a hidden name, from which it is renamed
// or copied as a named one is.
void OutputFile::nameUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const std::string stem = temporaryName(targetName_);
  for (int tried = 0; tried < TEMPORARY_NAME_TRIES; ++tried) {
    const std::string name = stem + randomSuffix();
    if (linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporaryName_ = name;
      return;
    }
    if (errno != EEXIST) break;
  }
  noteError(errno);
}

bool OutputFile::commit(std::string& why) {
  // Whole before its space beyond the end is given back and before it is named.
  if ((reserving_ || unnamed_) && stream_ != nullptr && fflush(stream_) != 0) noteError(errno);
  if (reserving_) giveBackReserved();
  if (unnamed_) {
    if (errno_ == 0) nameUnnamed();
    unnamed_ = false;
  }
  if (closeAll() && !temporaryName_.empty()) {
    if (inPlaceFd_ >= 0) {
      if (copyIntoPlace()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
    } else if (renameat(folderFd_, temporaryName_.c_str(), folderFd_, targetName_.c_str()) != 0) {
      noteError(errno);
    }
  }
  if (blockedAtStop_) {
    why = "a blocked reader: it took nothing in the " + std::to_string(STOP_WRITE_GRACE_MS) +
          " ms after the stop";
    discard();
    return false;
  }
  if (errno_ != 0) {
    why = strerror(errno_);
    discard();
    return false;
  }
  temporaryName_.clear();
  placedAt_ = folderFd_ >= 0 ? nameInFolderNow() : path_;
  closeFolder();
  written_ = !path_.empty();
  return true;
}

// The file's name as its folder is now: the one given, unless the folder was moved during the
// run, whose name the kernel then gives through the folder's descriptor.
std::string OutputFile::nameInFolderNow() const {
  const std::string folder = directoryOf(target_);
  struct stat held = {}, named = {};
  if (fstat(folderFd_, &held) != 0) return path_;
  if (stat(folder.empty() ? "." : folder.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    return path_;
  std::string now(PATH_MAX, '\0');
  const ssize_t length =
      readlink(("/proc/self/fd/" + std::to_string(folderFd_)).c_str(), now.data(), now.size());
  if (length <= 0) return path_;
  now.resize(static_cast<size_t>(length));
  return now + "/" + targetName_;
}

void OutputFile::discard() {
  unnamed_ = false;
  closeAll();
  if (inPlaceFd_ >= 0) close(inPlaceFd_);
  inPlaceFd_ = -1;
  if (!temporaryName_.empty()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
  temporaryName_.clear();
  closeFolder();
}

void OutputFile::abandon() {
  if (!temporaryName_.empty()) unlinkat(folderFd_, temporaryName_.c_str(), 0);
  temporaryName_.clear();
}

void OutputFile::closeFolder() {
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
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
  struct stat first = {}, second = {};
  const bool bothExist = stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0;
  if (bothExist && S_ISCHR(first.st_mode)) return false;
  if (bothExist) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  std::string targetA, targetB, why;
  if (!followLinks(a, targetA, why) || !followLinks(b, targetB, why)) return a == b;
  return targetA == targetB || resolvedName(targetA) == resolvedName(targetB);
}
