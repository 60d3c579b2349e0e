// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs/quavex-sim/ppdev_command.h"

#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/quavex_device.h"
#include "device/virtual_bus.h"
#include "outputs/output_file.h"
#include "platform/posix/command_line.h"
#include "platform/posix/stop_signals.h"
#include "ppdev_standin/kernel_listing.h"
#include "ppdev_standin/port_channel.h"

namespace {

using port_channel::Op;

// The stand-in: the package's own, installed beside quavex-sim's folder, or the build's.
std::string standInLibrary() {
  char self[PATH_MAX];
  // readlink writes no ending zero, so one byte is kept back for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    std::string dir = self;
    dir.erase(dir.rfind('/'));
    const std::string installed = dir + "/../" QUAVEX_PPDEV_INSTALLED;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return QUAVEX_PPDEV_BUILT;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  // remove takes files and empty directories alike. A result other than 0 would end nftw's walk.
  return remove(path);
}

// How a wait status reads as an exit status: a signal's end as a shell shows it.
int exitStatusOf(int status) {
  // SIGTERM, which is 15, gives 143. The status must be that of a process that has ended.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int takePpdevCommand(int argc, char** argv, std::vector<std::string>& command) {
  // For "quavex-sim --ppdev -- lp file" the command becomes lp and file, and 2 is returned: the
  // count of words that are quavex-sim's own. A later "--" belongs to COMMAND. Without one,
  // command is left as it was and argc is returned.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--") != 0) continue;
    command.assign(argv + i + 1, argv + argc);
    return i;
  }
  return argc;
}

std::string checkPpdevOptions(bool ppdev, const std::vector<std::string>& command,
                              const std::string& dosProgram, uint16_t secondPort,
                              const std::string& recordFrom) {
  // An empty result means the options go together; otherwise the first conflict found is named.
  // start() relies on the check for an empty command, since it takes command[0].
  if (!ppdev) return command.empty() ? "" : "a COMMAND after -- needs --ppdev";
  if (command.empty()) return "--ppdev needs a COMMAND after --";
  if (!dosProgram.empty()) return "--ppdev cannot go with --dos-program";
  if (secondPort != 0) return "--ppdev gives COMMAND one port: --second-port cannot go with it";
  if (recordFrom == STANDARD_STREAM)
    return "--record-from - cannot go with --ppdev: standard input is COMMAND's";
  return "";
}

PpdevCommand::~PpdevCommand() {
  // root_ is empty unless start() made the folder. FTW_DEPTH visits a folder's contents before the
  // folder, which must be empty to be removed; FTW_PHYS does not follow symbolic links out of it.
  if (!root_.empty()) nftw(root_.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

bool PpdevCommand::start(const std::vector<std::string>& command, uint16_t base, std::string& why) {
  name_ = command[0];
  std::string dir = std::string(PPDEV_ROOT_PREFIX) + "XXXXXX";
  // mkdtemp writes the name it chose over the six X's, in dir itself.
  if (mkdtemp(dir.data()) == nullptr) {
    why = std::string("cannot make the port's listing: ") + strerror(errno);
    return false;
  }
  root_ = dir;
  mkdir((root_ + "/listing").c_str(), 0755);
  mkdir((root_ + "/dev").c_str(), 0755);
  writeKernelListing(root_ + "/listing", "parport0", base);
  if (FILE* node = fopen((root_ + "/dev/parport0").c_str(), "w")) fclose(node);
  // Inherited by COMMAND across exec, and by whatever it starts.
  const int page = memfd_create("quavex-ppdev", 0);
  // A new memory file has no length, and touching a mapped page past a file's end raises SIGBUS,
  // so it is sized before it is mapped. If any of the three steps fails, errno tells which reason
  // to give.
  void* mapped = page < 0 || ftruncate(page, sizeof(port_channel::Channel)) != 0
                     ? MAP_FAILED
                     : mmap(nullptr, sizeof(port_channel::Channel), PROT_READ | PROT_WRITE,
                            MAP_SHARED, page, 0);
  if (mapped == MAP_FAILED) {
    why = std::string("cannot make the port's shared page: ") + strerror(errno);
    return false;
  }
  // The channel is built inside the shared page and filled in before the fork, so COMMAND cannot
  // see it half made.
  channel_ = new (mapped) port_channel::Channel();
  channel_->base = base;
  port_channel::open(*channel_);
  std::string preload = QUAVEX_PPDEV_PRELOAD_FIRST + standInLibrary();
  if (const char* more = getenv("LD_PRELOAD"); more != nullptr && *more != '\0')
    preload += std::string(":") + more;
  // What COMMAND is given is made here: between fork and exec the child makes system calls only,
  // since another thread (the sound's, the sanitizer's) may hold a lock at the fork, which the
  // child would then wait on for ever.
  std::vector<std::string> settings = {"LD_PRELOAD=" + preload,
                                       "QUAVEX_PPDEV_CHANNEL=" + std::to_string(page),
                                       "QUAVEX_PPDEV_ROOT=" + root_};
#if defined(__SANITIZE_ADDRESS__)
  // This build's sanitizer runtimes are preloaded into COMMAND with the stand-in: COMMAND's
  // own leaks are not the stand-in's.
  const char* asan = getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                     (asan != nullptr ? ":" : "") + "detect_leaks=0");
#endif
  // This list points into the strings of settings, which must not change or grow once their
  // pointers are taken.
  std::vector<char*> environment;
  for (char** setting = environ; *setting != nullptr; ++setting) {
    const char* equals = strchr(*setting, '=');
    // The equals sign counts as part of the name: LD_PRELOAD= is 11 bytes, so a variable whose
    // name merely begins like one of ours is not dropped.
    const size_t nameBytes = equals != nullptr ? size_t(equals - *setting) + 1 : strlen(*setting);
    bool replaced = false;
    for (const std::string& own : settings)
      replaced |= own.compare(0, nameBytes, *setting, nameBytes) == 0;
    if (!replaced) environment.push_back(*setting);
  }
  for (std::string& own : settings) environment.push_back(own.data());
  environment.push_back(nullptr);
  std::vector<char*> words;
  words.reserve(command.size() + 1);
  for (const std::string& word : command) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  const std::string cannotRun = "quavex-sim: cannot run " + shownWord(name_) + ": ";
  // What is still buffered here is written before COMMAND can print anything, which keeps the
  // output in order.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    why = std::string("cannot start ") + shownWord(name_) + ": " + strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // Blocked signals stay blocked across exec, and COMMAND could then miss the stop that serve()
    // passes on.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(words[0], words.data(), environment.data());
    // execvpe returns only when it failed. The flag goes through the shared page, so that
    // whatCouldNotWork() adds nothing to the line written here.
    const int error = errno;
    channel_->seen |= port_channel::NOT_STARTED;
    const char* reason = strerrordesc_np(error);
    if (reason == nullptr) reason = "Unknown error";
    const iovec line[] = {{const_cast<char*>(cannotRun.data()), cannotRun.size()},
                          {const_cast<char*>(reason), strlen(reason)},
                          {const_cast<char*>("\n"), 1}};
    [[maybe_unused]] const ssize_t said = writev(STDERR_FILENO, line, 3);  // else nowhere to say it
    // As in a shell, 127 means not found and 126 found but not run. _exit skips the destructors
    // and exit handlers, which are the parent's to run.
    _exit(error == ENOENT ? 127 : 126);
  }
  // The mapping outlives the descriptor, and COMMAND has its own copy of it.
  close(page);
  return true;
}

int PpdevCommand::serve(VirtualBus& bus, QuavexDevice* device, SimulationHost& host) {
  port_channel::Channel& c = *channel_;
  // While COMMAND polls, the stop and the sound are looked at every so many requests.
  constexpr uint32_t LOOK_EVERY = 4096;
  const timespec idle = {0, 20000000};
  bool passedOn = false;
  uint32_t sinceLook = 0;
  for (;;) {
    if (port_channel::nextRequest(c, idle)) {
      uint32_t result = 0;
      switch (c.op) {
        case Op::Read:
          result = bus.inByte(static_cast<uint16_t>(c.address));
          break;
        case Op::Write:
          bus.outByte(static_cast<uint16_t>(c.address), static_cast<uint8_t>(c.value));
          break;
        case Op::KernelWrite: {
          // The write reaches the device like any other, but the violations it causes are taken
          // back. With 3 before and 5 after, 2 are added to kernelViolations_ and the device is
          // told to withdraw those since 3.
          const uint64_t before = device != nullptr ? device->violationCount() : 0;
          bus.outByte(static_cast<uint16_t>(c.address), static_cast<uint8_t>(c.value));
          if (device == nullptr || device->violationCount() == before) break;
          kernelViolations_ += device->violationCount() - before;
          kernelWriteAddress_ = c.address;
          kernelWriteValue_ = c.value;
          device->withdrawViolationsSince(before);
          break;
        }
        case Op::PassTime:
          bus.passTime(c.argument);
          break;
        case Op::KeyWait:
          host.waitingForKey();
          break;
        case Op::KeyRead:
          host.keyPressed();
          break;
      }
      port_channel::answer(c, result);
      // The look below happens after 4096 answered requests in a row, or as soon as nextRequest
      // returns without one.
      if (++sinceLook < LOOK_EVERY) continue;
    }
    sinceLook = 0;
    // The signal is passed on once only. Requests are still answered afterwards, so COMMAND can
    // use the port while it winds up, and the loop ends only when COMMAND has.
    if (stopRequested() && !passedOn) {
      passedOn = true;
      kill(pid_, stopSignal());
    }
    if (!stopRequested()) host.checkpoint();
    int status = 0;
    // WNOHANG makes this return 0 while COMMAND still runs, so the loop goes on.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      port_channel::close(c);
      endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return exitStatusOf(status);
    }
  }
}

std::string PpdevCommand::whatCouldNotWork() const {
  // The flags are read once, so that all the tests below judge the same state. They go from the
  // earliest obstacle to the latest, and the first that applies is the one told.
  const uint32_t seen = channel_->seen.load();
  const std::string command = shownWord(name_);
  if (seen & port_channel::NOT_STARTED) return "";  // its own line said why
  if ((seen & port_channel::LOADED) == 0)
    return command +
           " never had the parallel port: a static or setuid program cannot (the device saw "
           "nothing)";
  std::string direct;
  // With IOPERM and DEV_PORT seen, the list reads "ioperm, /dev/port".
  if (seen & port_channel::IOPERM) direct = "ioperm";
  if (seen & port_channel::IOPL) direct += std::string(direct.empty() ? "" : ", ") + "iopl";
  if (seen & port_channel::DEV_PORT)
    direct += std::string(direct.empty() ? "" : ", ") + "/dev/port";
  // A library that falls back on direct I/O where it has no ppdev asks for both: said only when
  // the command never had the port.
  if (!direct.empty() && (seen & port_channel::PORT_OPENED) == 0)
    return command + " asked for direct I/O (" + direct +
           "), which was refused: only /dev/parport0 reaches the device";
  if ((seen & port_channel::PORT_OPENED) == 0)
    return command + " never opened a parallel port (/dev/parport0)";
  return "";
}

std::string PpdevCommand::kernelWrites() const {
  // The count covers all such writes, while the value and address shown are those of the last one.
  if (kernelViolations_ == 0) return "";
  char line[160];
  snprintf(line, sizeof line,
           "the kernel's writes on claim (%02Xh to %03Xh) are no line state of the device: %llu "
           "not counted, as not the command's",
           kernelWriteValue_, kernelWriteAddress_,
           static_cast<unsigned long long>(kernelViolations_));
  return line;
}

std::string PpdevCommand::howItEnded(int status) const {
  // A program that itself exits with 143 and one ended by SIGTERM have the same status;
  // endSignal_, set by serve(), tells them apart.
  if (endSignal_ != 0) return shownWord(name_) + " was ended by SIG" + sigabbrev_np(endSignal_);
  return shownWord(name_) + " ended with status " + std::to_string(status);
}
