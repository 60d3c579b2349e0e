// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for the kernel's side of the parallel ports, loaded with LD_PRELOAD beneath the
// real, unmodified libieee1284: the library sees the ports a test asks for as the kernel shows
// them (the /proc/sys/dev/parport/ listing, the /dev/parportN nodes with the errors the test
// chooses) and its ppdev ioctls are answered as ppdev answers them for a PC-style port, with the
// software Quavex behind the registers: on a virtual bus of its own (the tests of quavex-demo),
// or quavex-sim's, reached through a shared page (quavex-sim --ppdev -- COMMAND).
//
// Set by quavex-sim --ppdev, for every process of COMMAND:
//   QUAVEX_PPDEV_CHANNEL  the descriptor of the shared page (port_channel.h), whose base address
//                         the one port, parport0, has
//   QUAVEX_PPDEV_ROOT     the folder with the listing (listing/) and the node (dev/parport0)
// The device's clock is quavex-sim's: besides each access, the command's sleeps (nanosleep,
// clock_nanosleep, usleep, sleep) and its reads of standard input (the key) pass device time
// once the process has opened the port.
//
// Set by the tests of quavex-demo, without quavex-sim:
//   QUAVEX_STANDIN_PROGRAM the program that sees it (default quavex-demo); others are let be
//   QUAVEX_KERNEL_PORTS   the ports the kernel lists, as NAME:BASE[:NODE], NODE one of
//                         ok (default), missing (ppdev not loaded), denied (EACCES),
//                         held-MS (another driver holds the port for MS milliseconds),
//                         e.g. "parport0:378,parport1:D010:denied"
//   QUAVEX_DEVICE_AT      the Quavex's base address (hexadecimal), or nothing for none
//   QUAVEX_UNPLUG_AFTER   unplug the device after this many port accesses
//   QUAVEX_KEY_DELAY_MS   device time that passes while the program reads its key from standard
//                         input (default: quavex-sim's own key delay)
//   QUAVEX_ACCESS_NS      each register access lasts at least this long on the host's clock, as
//                         on a real port (an ISA bus cycle is about 1000 ns); default: as fast
//                         as the stand-in goes
//   QUAVEX_TRACE          where the bus trace goes (as quavex-sim --trace writes it)
//   QUAVEX_REPORT         where the report goes at exit: what the library did through the
//                         stand-in, the writes the kernel made on claim, the device's violations
// Direct I/O cannot be stood in for: ioperm and iopl fail, and /dev/port is absent.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/quavex_device.h"
#include "device/violations.h"
#include "device/virtual_bus.h"
#include "ppdev_standin/kernel_listing.h"
#include "ppdev_standin/port_channel.h"
#include "run/run_builder.h"
#include "traces/trace_file.h"

namespace {

constexpr char LISTING[] = "/proc/sys/dev/parport";
constexpr char OLD_LISTING[] = "/proc/parport";
constexpr int MAX_FDS = 4096;
// What a PC-style port's driver writes to the control register on the first claim: INIT and
// SELECTIN as the port's initial state, then the interrupt enable (bit 4) set.
constexpr uint8_t INITIAL_CONTROL = 0x0C;
constexpr uint8_t IRQ_ENABLE = 0x10;
constexpr uint8_t DATA_REVERSE = 0x20;
// Bits 4 to 7 of the control register are the port's own (interrupt enable, data direction):
// only bits 0 to 3 are lines of the connector and reach the device.
constexpr uint8_t CONNECTOR_LINES = 0x0F;

enum class Node : uint8_t { Ok, Missing, Denied, Held };

struct KernelPort {
  std::string name;
  uint16_t base = 0;
  Node node = Node::Ok;
  int heldMs = 0;
  uint8_t control = 0;  // the driver's copy of the control register
  bool claimed = false;
  bool everClaimed = false;
  int mode = 0;
};

struct StandIn {
  StandIn();
  ~StandIn();
  void report();
  KernelPort* portNamed(const std::string& name);
  uint8_t read(KernelPort& port, uint16_t offset);
  void write(KernelPort& port, uint16_t offset, uint8_t value);
  void writeControl(KernelPort& port, uint8_t value, bool byKernel);
  void pace();

  std::string root;  // the listing and the nodes, as files
  std::vector<KernelPort> ports;
  RunBuilder run;
  VirtualBus& bus = run.bus();
  QuavexDevice* device = nullptr;
  FILE* traceFile = nullptr;
  std::map<std::string, unsigned long> calls;  // what the library did through the stand-in
  std::vector<std::string> claimWrites;        // register values, in order
  std::vector<uint64_t> claimAccessNumbers;
  std::vector<std::string> unhandled;
  uint64_t accessNs = 0;
  bool portOpened = false;  // by this process
};

StandIn* standIn = nullptr;
// quavex-sim's shared page, mapped when the library is loaded (before the command could close
// the descriptor); nullptr without quavex-sim.
port_channel::Channel* sharedChannel = nullptr;
// Only the program under test sees the stand-in; a program it or a wrapper (timeout, strace)
// starts sees the real machine. After the report everything goes to the real calls.
bool standInEnded = true;
KernelPort* portOfFd[MAX_FDS] = {};

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Another process may be removing the same folder.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void writeText(const std::string& path, const std::string& text) {
  FILE* file = real<FILE* (*)(const char*, const char*)>("fopen")(path.c_str(), "w");
  if (file == nullptr) return;
  fputs(text.c_str(), file);
  fclose(file);
}

StandIn::StandIn() {
  if (sharedChannel != nullptr) {
    // quavex-sim made the listing and the node, and has the device.
    const char* made = getenv("QUAVEX_PPDEV_ROOT");
    root = made != nullptr ? made : "/nonexistent";
    KernelPort port;
    port.name = "parport0";
    port.base = static_cast<uint16_t>(sharedChannel->base);
    ports.push_back(port);
    return;
  }
  char directory[] = "/tmp/quavex-kernel-XXXXXX";
  root = mkdtemp(directory) != nullptr ? directory : "/nonexistent";
  mkdir((root + "/listing").c_str(), 0755);
  mkdir((root + "/dev").c_str(), 0755);
  const char* list = getenv("QUAVEX_KERNEL_PORTS");
  std::string entries = list != nullptr ? list : "";
  for (size_t start = 0; start < entries.size();) {
    size_t end = entries.find(',', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    start = end + 1;
    KernelPort port;
    const size_t colon = entry.find(':');
    const size_t second = entry.find(':', colon + 1);
    port.name = entry.substr(0, colon);
    port.base = static_cast<uint16_t>(
        strtoul(entry.substr(colon + 1, second - colon - 1).c_str(), nullptr, 16));
    const std::string node = second == std::string::npos ? "ok" : entry.substr(second + 1);
    if (node == "missing") port.node = Node::Missing;
    if (node == "denied") port.node = Node::Denied;
    if (node.compare(0, 5, "held-") == 0) {
      port.node = Node::Held;
      port.heldMs = atoi(node.c_str() + 5);
    }
    writeKernelListing(root + "/listing", port.name, port.base);
    if (port.node != Node::Missing) writeText(root + "/dev/" + port.name, "");
    ports.push_back(port);
  }
  QuavexSettings settings;
  if (const char* at = getenv("QUAVEX_DEVICE_AT"); at != nullptr && *at != '\0') {
    const auto basePort = static_cast<uint16_t>(strtoul(at, nullptr, 16));
    if (const char* unplug = getenv("QUAVEX_UNPLUG_AFTER"))
      settings.unplugAfterAccesses = strtoull(unplug, nullptr, 10);
    device = &run.addDevice(basePort, settings);
  }
  if (const char* pacing = getenv("QUAVEX_ACCESS_NS")) accessNs = strtoull(pacing, nullptr, 10);
  if (const char* path = getenv("QUAVEX_TRACE")) {
    traceFile = real<FILE* (*)(const char*, const char*)>("fopen")(path, "w");
    if (traceFile != nullptr) run.traceTo(traceFile, false);
  }
}

StandIn::~StandIn() {
  if (sharedChannel != nullptr) return;  // quavex-sim ends the run and removes the listing
  report();
  run.finishOutputs();
  if (traceFile != nullptr) fclose(traceFile);
  nftw(root.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

void StandIn::report() {
  const char* path = getenv("QUAVEX_REPORT");
  if (path == nullptr) return;
  std::string text;
  for (const auto& [call, count] : calls)
    text += "call " + call + " " + std::to_string(count) + "\n";
  for (const std::string& write : claimWrites) text += "claim-write " + write + "\n";
  for (const std::string& what : unhandled) text += "unhandled " + what + "\n";
  if (device != nullptr) {
    for (const Violation& v : device->violations()) {
      bool byKernel = false;
      for (uint64_t number : claimAccessNumbers) byKernel |= number == v.accessNumber;
      text += std::string(byKernel ? "kernel-violation " : "violation ") + violationName(v.kind) +
              " (" + hex(v.value, 2) + "h)\n";
    }
  }
  text += "accesses " + std::to_string(bus.accessCount()) + "\n";
  writeText(path, text);
}

KernelPort* StandIn::portNamed(const std::string& name) {
  for (KernelPort& port : ports) {
    if (port.name == name) return &port;
  }
  return nullptr;
}

uint64_t monotonicNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// A busy wait, as the bus cycle is: a sleep would last far longer.
// Each access takes its time from when it is made, as an I/O cycle on a real port does: time
// the program spends between two accesses does not shorten the next one, so a trace or dump taken
// on the program's side shows no two accesses closer than that.
void StandIn::pace() {
  if (accessNs == 0) return;
  const uint64_t until = monotonicNs() + accessNs;
  while (monotonicNs() < until) {
  }
}

StandIn& the();

// Set when a request to quavex-sim found that it serves no more (its run ended, or it was
// killed): the port is lost, and the ioctl that made the request fails.
thread_local bool portLost = false;

// A request to quavex-sim; once it serves no more, the port reads as a floating bus and takes
// nothing, and portLost is set.
uint32_t remote(port_channel::Op op, uint32_t address, uint32_t value, uint64_t argument) {
  uint32_t result = 0xFF;
  if (port_channel::call(*sharedChannel, op, address, value, argument, result)) return result;
  portLost = true;
  // A killed quavex-sim left the port's listing and node behind; they go with the port, as a
  // lost port's do.
  static bool listingRemoved = false;
  const std::string& root = the().root;
  if (sharedChannel->serverDied.load(std::memory_order_relaxed) != 0 && !listingRemoved &&
      root.compare(0, sizeof PPDEV_ROOT_PREFIX - 1, PPDEV_ROOT_PREFIX) == 0) {
    listingRemoved = true;
    nftw(root.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  return 0xFF;
}

uint8_t StandIn::read(KernelPort& port, uint16_t offset) {
  const auto address = static_cast<uint16_t>(port.base + offset);
  if (sharedChannel != nullptr)
    return static_cast<uint8_t>(remote(port_channel::Op::Read, address, 0, 0));
  pace();
  return bus.inByte(address);
}

void StandIn::write(KernelPort& port, uint16_t offset, uint8_t value) {
  const auto address = static_cast<uint16_t>(port.base + offset);
  if (sharedChannel != nullptr) {
    remote(port_channel::Op::Write, address, value, 0);
    return;
  }
  pace();
  bus.outByte(address, value);
}

void StandIn::writeControl(KernelPort& port, uint8_t value, bool byKernel) {
  port.control = value;
  if (byKernel && sharedChannel != nullptr) {
    remote(port_channel::Op::KernelWrite, static_cast<uint16_t>(port.base + 2),
           value & CONNECTOR_LINES, 0);
    return;
  }
  if (byKernel) {
    claimWrites.push_back(port.name + " " + hex(value, 2));
    claimAccessNumbers.push_back(bus.accessCount() + 1);
  }
  write(port, 2, value & CONNECTOR_LINES);
}

// The ioctls' int arguments are copied, as the kernel copies them from the caller: a caller's
// buffer need not be aligned (Python's packed bytes are not).
int intArgument(const void* arg) {
  int value = 0;
  memcpy(&value, arg, sizeof value);
  return value;
}
void setIntArgument(void* arg, int value) {
  memcpy(arg, &value, sizeof value);
}

StandIn& the() {
  if (standIn == nullptr) standIn = new StandIn();
  return *standIn;
}

// Paths the stand-in answers: the listing is redirected to its files; a node of a listed port
// to its file, or the error the test chose; /dev/port and the old listing are absent.
enum class Redirect : uint8_t { None, Path, Fail };
Redirect redirect(const char* path, std::string& to, int& error, KernelPort** port) {
  if (path == nullptr || standInEnded) return Redirect::None;
  const std::string p = path;
  if (p.compare(0, sizeof LISTING - 1, LISTING) == 0) {
    to = the().root + "/listing" + p.substr(sizeof LISTING - 1);
    ++the().calls["listing"];
    return Redirect::Path;
  }
  if (p == "/dev/port" && sharedChannel != nullptr) sharedChannel->seen |= port_channel::DEV_PORT;
  if (p.compare(0, sizeof OLD_LISTING - 1, OLD_LISTING) == 0 || p == "/dev/port" ||
      p.compare(0, 7, "/dev/lp") == 0) {
    error = ENOENT;
    return Redirect::Fail;
  }
  std::string name;
  if (p.compare(0, 12, "/dev/parport") == 0 && p.size() > 12 && p[12] != 's') name = p.substr(5);
  if (p.compare(0, 14, "/dev/parports/") == 0) name = "parport" + p.substr(14);
  if (name.empty()) return Redirect::None;
  KernelPort* listed = the().portNamed(name);
  if (listed == nullptr || listed->node == Node::Missing) {
    error = ENOENT;
    return Redirect::Fail;
  }
  if (listed->node == Node::Denied) {
    error = EACCES;
    return Redirect::Fail;
  }
  to = the().root + "/dev/" + name;
  if (port != nullptr) *port = listed;
  return Redirect::Path;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  std::string to;
  int error = 0;
  KernelPort* port = nullptr;
  const auto realOpen = real<int (*)(const char*, int, ...)>("open");
  switch (redirect(path, to, error, &port)) {
    case Redirect::Fail:
      ++the().calls[std::string("refused ") + path];
      errno = error;
      return -1;
    case Redirect::Path: {
      const int fd = realOpen(to.c_str(), flags & ~O_CREAT, mode);
      if (fd >= 0 && fd < MAX_FDS && port != nullptr) {
        portOfFd[fd] = port;
        the().portOpened = true;
        if (sharedChannel != nullptr) sharedChannel->seen |= port_channel::PORT_OPENED;
        ++the().calls[std::string("open ") + path];
      }
      return fd;
    }
    default:
      return realOpen(path, flags, mode);
  }
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

FILE* fopen(const char* path, const char* mode) {
  std::string to;
  int error = 0;
  const auto realFopen = real<FILE* (*)(const char*, const char*)>("fopen");
  switch (redirect(path, to, error, nullptr)) {
    case Redirect::Fail:
      errno = error;
      return nullptr;
    case Redirect::Path:
      return realFopen(to.c_str(), mode);
    default:
      return realFopen(path, mode);
  }
}
FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

DIR* opendir(const char* path) {
  std::string to;
  int error = 0;
  const auto realOpendir = real<DIR* (*)(const char*)>("opendir");
  switch (redirect(path, to, error, nullptr)) {
    case Redirect::Fail:
      errno = error;
      return nullptr;
    case Redirect::Path:
      return realOpendir(to.c_str());
    default:
      return realOpendir(path);
  }
}

int __xstat(int version, const char* path, struct stat* info) {
  std::string to;
  int error = 0;
  const auto realXstat = real<int (*)(int, const char*, struct stat*)>("__xstat");
  switch (redirect(path, to, error, nullptr)) {
    case Redirect::Fail:
      errno = error;
      return -1;
    case Redirect::Path:
      return realXstat(version, to.c_str(), info);
    default:
      return realXstat(version, path, info);
  }
}

int stat(const char* path, struct stat* info) {
  std::string to;
  int error = 0;
  const auto realStat = real<int (*)(const char*, struct stat*)>("stat");
  switch (redirect(path, to, error, nullptr)) {
    case Redirect::Fail:
      errno = error;
      return -1;
    case Redirect::Path:
      return realStat(to.c_str(), info);
    default:
      return realStat(path, info);
  }
}

// The key: the device's time goes on while the user presses it, as in quavex-sim.
ssize_t read(int fd, void* buffer, size_t size) {
  const auto realRead = real<ssize_t (*)(int, void*, size_t)>("read");
  if (fd == STDIN_FILENO && sharedChannel != nullptr && !standInEnded && the().portOpened) {
    // quavex-sim's key wait: a fixed device time, or with --play as long as the key takes.
    remote(port_channel::Op::KeyWait, 0, 0, 0);
    const ssize_t count = realRead(fd, buffer, size);
    const int error = errno;
    remote(port_channel::Op::KeyRead, 0, 0, 0);
    errno = error;
    return count;
  }
  const ssize_t count = realRead(fd, buffer, size);
  if (fd == STDIN_FILENO && !standInEnded && sharedChannel == nullptr) {
    const char* delay = getenv("QUAVEX_KEY_DELAY_MS");
    the().bus.passTime(delay != nullptr ? strtoull(delay, nullptr, 10) * 1000000 : KEY_DELAY_NS);
    ++the().calls["key"];
  }
  return count;
}

int close(int fd) {
  if (fd >= 0 && fd < MAX_FDS && portOfFd[fd] != nullptr) {
    KernelPort& port = *portOfFd[fd];
    port.claimed = false;
    portOfFd[fd] = nullptr;
  }
  return real<int (*)(int)>("close")(fd);
}

// Direct I/O cannot be stood in for: it is refused, as for a user who is not root.
int ioperm(unsigned long, unsigned long, int) {
  if (sharedChannel != nullptr) sharedChannel->seen |= port_channel::IOPERM;
  if (!standInEnded) ++the().calls["ioperm"];
  errno = EPERM;
  return -1;
}
int iopl(int) {
  if (sharedChannel != nullptr) sharedChannel->seen |= port_channel::IOPL;
  if (!standInEnded) ++the().calls["iopl"];
  errno = EPERM;
  return -1;
}

// The command's sleeps pass the device's time too, once it has the port: a program that paces
// itself by sleeping is seen by the device as it would be by a real one.
bool sleepsPassDeviceTime() {
  return sharedChannel != nullptr && !standInEnded && the().portOpened;
}
void passDeviceTime(uint64_t ns) {
  if (ns != 0) remote(port_channel::Op::PassTime, 0, 0, ns);
}
uint64_t nanosecondsOf(const timespec& t) {
  return t.tv_sec < 0
             ? 0
             : static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

int nanosleep(const timespec* duration, timespec* left) {
  if (sleepsPassDeviceTime() && duration != nullptr) passDeviceTime(nanosecondsOf(*duration));
  return real<int (*)(const timespec*, timespec*)>("nanosleep")(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* time, timespec* left) {
  if (sleepsPassDeviceTime() && time != nullptr) {
    uint64_t ns = nanosecondsOf(*time);
    if (flags & TIMER_ABSTIME) {
      timespec now = {};
      clock_gettime(clock, &now);
      ns = ns > nanosecondsOf(now) ? ns - nanosecondsOf(now) : 0;
    }
    passDeviceTime(ns);
  }
  return real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep")(clock, flags,
                                                                                      time, left);
}

int usleep(useconds_t microseconds) {
  if (sleepsPassDeviceTime()) passDeviceTime(uint64_t{microseconds} * 1000);
  return real<int (*)(useconds_t)>("usleep")(microseconds);
}

unsigned sleep(unsigned seconds) {
  if (sleepsPassDeviceTime()) passDeviceTime(uint64_t{seconds} * 1000000000);
  return real<unsigned (*)(unsigned)>("sleep")(seconds);
}

namespace {
int portIoctl(KernelPort& port, unsigned long request, void* arg) {
  StandIn& s = the();
  uint8_t* byte = static_cast<uint8_t*>(arg);
  // Each request's counter is looked up once: the register requests come once per port access.
#define COUNT(name)                                 \
  do {                                              \
    static unsigned long& counted = s.calls[#name]; \
    ++counted;                                      \
  } while (0)
  if (request != PPCLAIM && request != PPEXCL && request != PPGETMODES && request != PPSETMODE &&
      request != PPGETMODE && !port.claimed) {
    errno = EINVAL;  // ppdev answers register ioctls only while the port is claimed
    ++s.calls["unclaimed"];
    return -1;
  }
  switch (request) {
    case PPCLAIM:
      COUNT(PPCLAIM);
      if (port.node == Node::Held && port.heldMs > 0) {
        // Another driver holds the port: the claim sleeps until it lets go. A signal ends the
        // sleep, and the claim fails with EINTR, as ppdev's does; the port is held on.
        timespec left = {port.heldMs / 1000, (port.heldMs % 1000) * 1000000L};
        if (nanosleep(&left, &left) != 0 && errno == EINTR) {
          port.heldMs = static_cast<int>(left.tv_sec * 1000 + left.tv_nsec / 1000000);
          ++s.calls["interrupted-claim"];
          errno = EINTR;
          return -1;
        }
        port.heldMs = 0;
      }
      port.claimed = true;
      // The driver restores the port's state, then enables its interrupt.
      s.writeControl(port, port.everClaimed ? port.control : INITIAL_CONTROL, true);
      s.writeControl(port, static_cast<uint8_t>(port.control | IRQ_ENABLE), true);
      port.everClaimed = true;
      return 0;
    case PPRELEASE:
      COUNT(PPRELEASE);
      port.claimed = false;
      return 0;
    case PPEXCL:
      COUNT(PPEXCL);
      return 0;
    case PPYIELD:
      COUNT(PPYIELD);
      return 0;
    case PPRSTATUS:
      COUNT(PPRSTATUS);
      *byte = s.read(port, 1);
      return 0;
    case PPRDATA:
      COUNT(PPRDATA);
      *byte = s.read(port, 0);
      return 0;
    case PPWDATA:
      COUNT(PPWDATA);
      s.write(port, 0, *byte);
      return 0;
    case PPRCONTROL:
      // From the driver's copy; the register is not read.
      COUNT(PPRCONTROL);
      *byte = port.control & CONNECTOR_LINES;
      return 0;
    case PPWCONTROL:
      // Only the lines are the caller's: bits 4 to 7 stay as the driver has them.
      COUNT(PPWCONTROL);
      s.writeControl(
          port, static_cast<uint8_t>((port.control & ~CONNECTOR_LINES) | (*byte & CONNECTOR_LINES)),
          false);
      return 0;
    case PPFCONTROL: {
      COUNT(PPFCONTROL);
      ppdev_frob_struct frob = {};
      memcpy(&frob, arg, sizeof frob);
      const uint8_t mask = frob.mask & CONNECTOR_LINES;
      s.writeControl(port, static_cast<uint8_t>((port.control & ~mask) ^ (frob.val & mask)), false);
      return 0;
    }
    case PPDATADIR:
      COUNT(PPDATADIR);
      s.writeControl(port,
                     static_cast<uint8_t>(intArgument(arg) ? port.control | DATA_REVERSE
                                                           : port.control & ~DATA_REVERSE),
                     false);
      return 0;
    case PPSETMODE:
      COUNT(PPSETMODE);
      port.mode = intArgument(arg);
      return 0;
    case PPGETMODE:
      COUNT(PPGETMODE);
      setIntArgument(arg, port.mode);
      return 0;
    case PPGETMODES:
      COUNT(PPGETMODES);
      setIntArgument(arg, 1);  // PARPORT_MODE_PCSPP
      return 0;
    case PPNEGOT:
      COUNT(PPNEGOT);
      return intArgument(arg) == 0 ? 0 : (errno = EIO, -1);
    default:
      s.unhandled.push_back(hex(static_cast<unsigned>(request), 8));
      errno = ENOTTY;
      return -1;
  }
#undef COUNT
}
}  // namespace

// Once quavex-sim serves no more, every ioctl on the port fails as on a port whose device has
// gone (ENODEV), the one that found it out included: a command that polls ends, and none hangs.
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (fd < 0 || fd >= MAX_FDS || portOfFd[fd] == nullptr || standInEnded)
    return real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
  portLost = sharedChannel != nullptr && sharedChannel->closed.load(std::memory_order_acquire) != 0;
  const int result = portLost ? -1 : portIoctl(*portOfFd[fd], request, arg);
  if (!portLost) return result;
  errno = ENODEV;
  return -1;
}

}  // extern "C"

namespace {
// Made before main and ended after the program's exit: the report covers the whole run.
struct Lifetime {
  Lifetime() {
    if (const char* fd = getenv("QUAVEX_PPDEV_CHANNEL")) {
      // Every process of quavex-sim's command sees the port.
      void* page = mmap(nullptr, sizeof(port_channel::Channel), PROT_READ | PROT_WRITE, MAP_SHARED,
                        atoi(fd), 0);
      if (page == MAP_FAILED) return;
      sharedChannel = static_cast<port_channel::Channel*>(page);
      sharedChannel->seen |= port_channel::LOADED;
      standInEnded = false;
      return;
    }
    const char* program = getenv("QUAVEX_STANDIN_PROGRAM");
    if (strcmp(program_invocation_short_name, program != nullptr ? program : "quavex-demo") != 0)
      return;
    standInEnded = false;
    the();
  }
  ~Lifetime() {
    if (standInEnded) return;
    standInEnded = true;
    delete standIn;
    standIn = nullptr;
  }
} lifetime;
}  // namespace
