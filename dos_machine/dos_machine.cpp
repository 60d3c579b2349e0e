// SPDX-License-Identifier: GPL-2.0-or-later
#include "dos_machine/dos_machine.h"

#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/virtual_bus.h"
#include "platform/posix/runtime_library.h"

namespace {
// The emulator, loaded only by a run of a DOS program: its functions, each as uc_<name>.
#define QUAVEX_UNICORN_FUNCTIONS(F) \
  F(close)                          \
  F(ctl)                            \
  F(emu_start)                      \
  F(emu_stop)                       \
  F(hook_add)                       \
  F(hook_del)                       \
  F(mem_map_ptr) F(mem_read) F(mem_write) F(open) F(reg_read) F(reg_write) F(strerror)
struct Unicorn {
#define QUAVEX_UNICORN_POINTER(name) decltype(&uc_##name) name = nullptr;
  QUAVEX_UNICORN_FUNCTIONS(QUAVEX_UNICORN_POINTER)
#undef QUAVEX_UNICORN_POINTER
};
Unicorn unicorn;
// Its 37,000 references to its own symbols, looked up in it first, take a few milliseconds less
// to bind on each run (about 11 ms against 8 ms for a run of a one-byte program, measured).
RuntimeLibrary unicornFile("libunicorn.so.2", true);

// Where the program's segment sits; any paragraph above the first 64 KiB would do.
constexpr uint16_t PROGRAM_SEGMENT = 0x1000;
constexpr uint64_t SEGMENT_BASE = uint64_t{PROGRAM_SEGMENT} << 4;
constexpr uint32_t SEGMENT_BYTES = 0x10000;
constexpr uint16_t INITIAL_SP = 0xFFFE;
constexpr char MESSAGE_END = '$';
constexpr uint8_t INT_IMMEDIATE = 0xCD, INT3 = 0xCC, INTO = 0xCE, HLT = 0xF4, PUSHF = 0x9C;

struct Machine {
  uc_engine* uc = nullptr;
  PortIo* ports = nullptr;
  Console* console = nullptr;
  std::string stopped;  // why the run was stopped, when it was
  bool ended = false;
  uint8_t exitCode = 0;
  // Set once the run is to stop, by the emulation or by the watch from its own thread: the
  // rest of the block the emulator is in still runs, and none of its port accesses or
  // interrupts may have an effect. Relaxed: the hooks only need to see it soon.
  std::atomic<bool> finished{false};
  // The processor time the key waits took, which the bound leaves out.
  std::atomic<uint64_t> keyWaitNs{0};
  DosMachine::Processor processor = DosMachine::Processor::I386;
  bool pushfDone = false;  // the instruction before was a pushf, whose word is on the stack

  // A refused port access: a port hook sees the IP of its block's start, from which the
  // block is looked through again for the access's instruction.
  std::string refusedAccess;  // what the refused port access was
  uint64_t refusedBlock = 0;  // the block's linear address
  uint64_t lookNext = 0;      // the instruction the look is at, then the one after it
  uint64_t refusedAt = 0;     // the refused instruction's linear address, once found

  char text[SEGMENT_BYTES + 1];
};

bool isFinished(const Machine& m) {
  return m.finished.load(std::memory_order_relaxed);
}

uint64_t threadProcessorNs() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

uint16_t reg16(uc_engine* uc, int reg) {
  uint64_t value = 0;
  unicorn.reg_read(uc, reg, &value);
  return static_cast<uint16_t>(value);
}

// The byte at CS:IP - back, or -1 when it cannot be read.
int codeByteBefore(uc_engine* uc, int back) {
  uint8_t byte = 0;
  const uint16_t ip = static_cast<uint16_t>(reg16(uc, UC_X86_REG_IP) - back);
  if (unicorn.mem_read(uc, SEGMENT_BASE + ip, &byte, 1) != UC_ERR_OK) return -1;
  return byte;
}

std::string where(uc_engine* uc, int instructionBytesBack = 0) {
  char at[16];
  snprintf(at, sizeof at, "%04X:%04X", reg16(uc, UC_X86_REG_CS),
           static_cast<uint16_t>(reg16(uc, UC_X86_REG_IP) - instructionBytesBack));
  return at;
}

void stop(Machine& m, const std::string& what, int instructionBytesBack = 0) {
  m.finished.store(true, std::memory_order_relaxed);
  if (m.stopped.empty()) m.stopped = what + " at " + where(m.uc, instructionBytesBack);
  unicorn.emu_stop(m.uc);
}

// A port access that is not the device's: a wider one than a byte stops the run, and once the
// run is to stop none has an effect. Out of line, so that the hooks' common path stays short.
__attribute__((noinline, cold)) void refuseAccess(Machine& m, const char* direction, uint32_t port,
                                                  int size) {
  if (isFinished(m)) return;
  m.finished.store(true, std::memory_order_relaxed);
  char what[64];
  snprintf(what, sizeof what, "a %d-bit port %s (port %04Xh)", size * 8, direction, port);
  m.refusedAccess = what;
  m.refusedBlock = (uint64_t{reg16(m.uc, UC_X86_REG_CS)} << 4) + reg16(m.uc, UC_X86_REG_IP);
  unicorn.emu_stop(m.uc);
}

// Only byte-sized port accesses are the device's.
inline bool theDevices(const Machine& m, int size) {
  return __builtin_expect(size == 1 && !isFinished(m), 1);
}

// The ports, reached through the interface, or straight when they are the virtual bus (the
// one kind quavex-sim has), which takes a virtual call and its check off every access: 2 %
// fewer instructions in a run of QUAVEX.COM (1,024 million against 1,049 million, measured).
// Without the stack guard the build's hardening puts in a function with a local whose address
// is taken: the bus's watched short way, inlined here, passes an access record by reference,
// and no array is there to overrun. The guard cost every access its check: 968 million
// instructions against 1,012 million, 2 to 3 % of the run's wall time (measured).
#define QUAVEX_PORT_HOOK __attribute__((no_stack_protector))
template <typename Ports>
QUAVEX_PORT_HOOK uint32_t portIn(uc_engine*, uint32_t port, int size, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (theDevices(m, size)) return static_cast<Ports*>(m.ports)->inByte(static_cast<uint16_t>(port));
  refuseAccess(m, "read", port, size);
  return 0xFFFFFFFF;
}

template <typename Ports>
QUAVEX_PORT_HOOK void portOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (theDevices(m, size))
    return static_cast<Ports*>(m.ports)->outByte(static_cast<uint16_t>(port),
                                                 static_cast<uint8_t>(value));
  refuseAccess(m, "write", port, size);
}

// An older processor's FLAGS, as its `pushf` stores them: the hook runs before each
// instruction, so the word the pushf before it stored is on the stack now.
void olderProcessorFlags(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (m.pushfDone) {
    const uint64_t top = (uint64_t{reg16(uc, UC_X86_REG_SS)} << 4) + reg16(uc, UC_X86_REG_SP);
    uint16_t flags = 0;
    if (unicorn.mem_read(uc, top, &flags, sizeof flags) == UC_ERR_OK) {
      flags = m.processor == DosMachine::Processor::I8086 ? flags | 0xF000 : flags & 0x0FFF;
      unicorn.mem_write(uc, top, &flags, sizeof flags);
    }
  }
  uint8_t opcode = 0;
  m.pushfDone = unicorn.mem_read(uc, address, &opcode, 1) == UC_ERR_OK && opcode == PUSHF;
}

// The "$"-terminated string at DS:DX, copied out of the segment; false when it runs past it.
bool messageAt(Machine& m, uint16_t offset) {
  const uint32_t length = SEGMENT_BYTES - offset;
  if (unicorn.mem_read(m.uc, SEGMENT_BASE + offset, m.text, length) != UC_ERR_OK) return false;
  if (memchr(m.text, MESSAGE_END, length) == nullptr) return false;
  return true;
}

void endProgram(Machine& m, uint8_t exitCode) {
  m.finished.store(true, std::memory_order_relaxed);
  m.ended = true;
  m.exitCode = exitCode;
  unicorn.emu_stop(m.uc);
}

constexpr uint32_t INVALID_OPCODE = 6;

// A processor exception by its name and number.
std::string processorException(uint32_t number) {
  static const char* const EXCEPTIONS[] = {
      "a divide error",         "a debug exception", nullptr,         nullptr, nullptr,
      "a bound range exceeded", "an invalid opcode", "no coprocessor"};
  const char* name = number < 8 ? EXCEPTIONS[number] : nullptr;
  char what[64];
  snprintf(what, sizeof what, "%s (interrupt %02Xh)",
           name != nullptr ? name : "a processor exception", number);
  return what;
}

// What raised the interrupt, and how many bytes back its instruction starts: the hook runs
// with IP after an `int` instruction, but at the instruction that faulted for a processor
// exception (a divide error, say), which has no instruction of its own to name.
std::string interruptSource(uc_engine* uc, uint32_t number, int& bytesBack) {
  bytesBack = 2;
  if (codeByteBefore(uc, 2) == INT_IMMEDIATE && codeByteBefore(uc, 1) == static_cast<int>(number))
    return "";
  bytesBack = 1;
  if (number == 3 && codeByteBefore(uc, 1) == INT3) return "int3 (interrupt 03h)";
  if (number == 4 && codeByteBefore(uc, 1) == INTO) return "into (interrupt 04h)";
  bytesBack = 0;
  return processorException(number);
}

// The machine whose console call is being served, while it is.
const Machine* serving = nullptr;

class Serving {
 public:
  explicit Serving(const Machine& m) { serving = &m; }
  ~Serving() { serving = nullptr; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

void interrupt(uc_engine* uc, uint32_t number, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (isFinished(m)) return;
  int bytesBack = 0;
  const std::string source = interruptSource(uc, number, bytesBack);
  if (!source.empty()) return stop(m, source, bytesBack);
  const Serving call(m);
  const uint16_t ax = reg16(uc, UC_X86_REG_AX);
  const uint8_t function = static_cast<uint8_t>(ax >> 8);
  if (number == 0x21 && function == 0x09) {
    if (!messageAt(m, reg16(uc, UC_X86_REG_DX))) return stop(m, "a message with no end", 2);
    m.console->writeText(m.text);
    return;
  }
  if (number == 0x21 && function == 0x4C) return endProgram(m, static_cast<uint8_t>(ax & 0xFF));
  // The older ends: INT 20h (where a `ret` from the program's first level lands, through the
  // prefix's first word) and function 00h, both with code 0.
  if (number == 0x20 || (number == 0x21 && function == 0x00)) return endProgram(m, 0);
  if (number == 0x16 && function == 0x00) {
    const uint64_t waitStart = threadProcessorNs();
    m.console->waitKey();
    m.keyWaitNs.fetch_add(threadProcessorNs() - waitStart, std::memory_order_relaxed);
    const uint64_t enter = 0x1C0D;  // the key's scan code and character; the program ignores it
    unicorn.reg_write(uc, UC_X86_REG_AX, &enter);
    return;
  }
  // The teletype writes to the display page in BH; this PC shows page 0 only. BL, the
  // colour, is used by the video firmware only in graphics modes, and the screen here is text:
  // it is not looked at.
  if (number == 0x10 && function == 0x0E) {
    const uint8_t page = static_cast<uint8_t>(reg16(uc, UC_X86_REG_BX) >> 8);
    if (page != 0) {
      char what[80];
      snprintf(what, sizeof what, "interrupt 10h function 0Eh on display page %u, not page 0",
               page);
      return stop(m, what, 2);
    }
    m.console->teletype(static_cast<char>(ax & 0xFF));
    return;
  }
  char what[64];
  snprintf(what, sizeof what, "interrupt %02Xh function %02Xh", number, function);
  stop(m, what, 2);
}

// The emulator reserves this much address space for its translations when it starts, and
// ends the whole process when it cannot; the same reservation made first, and given back,
// tells whether it can, with room for its other allocations. Asked when the run is set up,
// with room for what the run allocates before the emulator starts as well.
constexpr size_t EMULATOR_RESERVES = (size_t{1} << 30) + (size_t{32} << 20);
constexpr size_t RUN_ALLOCATES = size_t{64} << 20;

bool emulatorCanStart(std::string& why, size_t besides = 0) {
  void* room = mmap(nullptr, EMULATOR_RESERVES + besides, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) {
    why =
        "the emulator needs over 1 GiB of address space for its translations, and the memory "
        "limit (ulimit -v) leaves less";
    return false;
  }
  munmap(room, EMULATOR_RESERVES + besides);
  return true;
}
}  // namespace

// The emulator keeps a bitmap of the code in a page that a program writes to, and does not
// give it back when it is closed: its leak, not this program's, left out of a leak checker's
// report in a sanitizer build (which looks for these functions; elsewhere they are never
// called).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tb_invalidate_phys_page_fast_x86_64\n";
}
// Nor is the leak checker's note that it left something out, which would follow the run's
// last line.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

bool DosMachine::loadComFile(const std::string& path, std::vector<uint8_t>& image,
                             std::string& why) {
  FILE* file = fopen(path.c_str(), "rb");
  struct stat info = {};
  if (file == nullptr || fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    why = strerror(file == nullptr ? errno : EISDIR);
    if (file != nullptr) fclose(file);
    return false;
  }
  image.assign(MAX_COM_BYTES + 1, 0);
  errno = 0;
  const size_t size = fread(image.data(), 1, image.size(), file);
  const int readErrno = ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  fclose(file);
  if (readErrno != 0) {
    why = strerror(readErrno);
    return false;
  }
  if (size == 0 || size > MAX_COM_BYTES) {
    why = size == 0 ? "an empty file" : "larger than a .COM program can be (65,278 bytes)";
    return false;
  }
  image.resize(size);
  return true;
}

namespace {
bool emulatorLoaded(std::string& why) {
  return unicornFile.load(
      [](RuntimeLibrary& library) {
#define QUAVEX_UNICORN_RESOLVE(name) library.resolve(unicorn.name, "uc_" #name);
        QUAVEX_UNICORN_FUNCTIONS(QUAVEX_UNICORN_RESOLVE)
#undef QUAVEX_UNICORN_RESOLVE
      },
      why);
}
}  // namespace

std::string DosMachine::servicePlace() {
  return serving != nullptr ? where(serving->uc, 2) : std::string();
}

bool DosMachine::available(std::string& why) {
  return emulatorCanStart(why, RUN_ALLOCATES) && emulatorLoaded(why);
}

namespace {
// Watches the run from another thread every few milliseconds, and stops the emulation (the
// emulator's stop call is made for another thread to make) once a stop is wanted from outside
// or the run has taken the processor time it may, key waits aside.
class Watch {
 public:
  static constexpr auto LOOK_EVERY = std::chrono::milliseconds(5);
  Watch(Machine& m, uint64_t boundMs, bool (*stopWanted)()) {
    clockid_t clock = 0;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
    const uint64_t boundNs = boundMs > UINT64_MAX / 1000000 ? UINT64_MAX : boundMs * 1000000;
    thread_ = std::thread([this, &m, clock, boundNs, stopWanted] {
      const uint64_t start = processorNs(clock);
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, LOOK_EVERY, [this] { return done_; })) {
        const bool outside = stopWanted != nullptr && stopWanted();
        // The key waits so far first: the clock read after them holds all of their time.
        const uint64_t keyWaitNs = m.keyWaitNs.load();
        const uint64_t usedNs = processorNs(clock) - start;
        if (outside || (usedNs > keyWaitNs && usedNs - keyWaitNs > boundNs)) {
          (outside ? stoppedByIt_ : boundReached_).store(true);
          m.finished.store(true, std::memory_order_relaxed);
          unicorn.emu_stop(m.uc);
          return;
        }
      }
    });
  }
  ~Watch() { end(); }
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  bool stoppedByIt() const { return stoppedByIt_.load(); }
  bool boundReached() const { return boundReached_.load(); }

 private:
  static uint64_t processorNs(clockid_t clock) {
    timespec now = {};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // under the mutex
  std::atomic<bool> stoppedByIt_{false};
  std::atomic<bool> boundReached_{false};
  std::thread thread_;
};
}  // namespace

namespace {
void countStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* count) {
  ++*static_cast<uint64_t*>(count);
}

// The emulator's end address: linear, just past the segment, where the emulator's decoding
// goes when IP runs off the segment's end (it does not wrap IP itself); no IP inside the
// segment (the prefix's INT 20h at offset 0 among them) ends the emulation by itself.
constexpr uint64_t EMULATION_END = SEGMENT_BASE + SEGMENT_BYTES;

// Whether an instruction is a port access wider than a byte (in, out, ins or outs of a word or
// double word, after any prefixes): the first in its block is the one refused.
bool isWidePortInstruction(const uint8_t* code, uint32_t bytes) {
  static constexpr uint8_t PREFIXES[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,
                                         0x66, 0x67, 0xF0, 0xF2, 0xF3};
  uint32_t i = 0;
  while (i < bytes && memchr(PREFIXES, code[i], sizeof PREFIXES) != nullptr) ++i;
  if (i == bytes) return false;
  const uint8_t op = code[i];
  const bool port =
      (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
  return port && (op & 1) != 0;
}

// Looks at one instruction of the refused access's block and stops before it runs: the next
// one follows it (a block ends at its first jump), and is where the next look starts. Running
// none of them again, the look cannot fault on what the block left in the registers.
void lookAt(uc_engine* uc, uint64_t address, uint32_t bytes, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  unicorn.emu_stop(uc);
  uint8_t code[16] = {};
  if (m.lookNext != address || bytes > sizeof code ||
      unicorn.mem_read(uc, address, code, bytes) != UC_ERR_OK)
    return;
  m.lookNext = address + bytes;
  if (isWidePortInstruction(code, bytes)) m.refusedAt = address;
}

// Where the refused port access is, as CS:IP: its block gone through again, an instruction at
// a time, for its first port access wider than a byte (the ones before it were bytes, and
// went through; the port hook itself sees the IP of the block's start).
std::string refusedPlace(Machine& m) {
  const uint64_t segmentBase = uint64_t{reg16(m.uc, UC_X86_REG_CS)} << 4;
  constexpr uint64_t LONGEST_BLOCK = 4096;  // the emulator's blocks stay within a page
  m.refusedAt = 0;
  // The block, translated again, calls the hook at each instruction.
  unicorn.ctl(m.uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), m.refusedBlock,
              m.refusedBlock + LONGEST_BLOCK);
  uc_hook look;
  unicorn.hook_add(m.uc, &look, UC_HOOK_CODE, reinterpret_cast<void*>(lookAt), &m, 1, 0);
  for (uint64_t at = m.refusedBlock; at < m.refusedBlock + LONGEST_BLOCK && m.refusedAt == 0;) {
    m.lookNext = at;
    unicorn.emu_start(m.uc, at - segmentBase, EMULATION_END, 0, 0);
    if (m.lookNext == at) break;  // no instruction there
    at = m.lookNext;
  }
  unicorn.hook_del(m.uc, look);
  char place[16];
  snprintf(place, sizeof place, "%04X:%04X", static_cast<unsigned>(segmentBase >> 4),
           static_cast<unsigned>(((m.refusedAt != 0 ? m.refusedAt : m.refusedBlock) - segmentBase) &
                                 0xFFFF));
  return place;
}

uint64_t eip(uc_engine* uc) {
  uint64_t value = 0;
  unicorn.reg_read(uc, UC_X86_REG_EIP, &value);
  return value & 0xFFFFFFFF;
}

// Runs the program. IP running off the segment's end wraps to its start, as on the processor
// (a program of 65,278 nops ends at the prefix's INT 20h); the emulator stops there instead,
// and goes on from the wrapped IP.
uc_err emulate(Machine& m) {
  uint64_t ip = DosMachine::COM_LOAD_OFFSET;
  for (;;) {
    const uc_err error = unicorn.emu_start(m.uc, ip, EMULATION_END, 0, 0);
    if (error != UC_ERR_OK || isFinished(m) || eip(m.uc) <= 0xFFFF) return error;
    ip = eip(m.uc) & 0xFFFF;
  }
}

// The emulator's own faults (a crash inside it, an abort) end the run with what they were, as
// the program's stop: never the signal itself. Only while it runs the program.
sigjmp_buf emulatorFault;
volatile sig_atomic_t emulatorFaultSignal = 0;
constexpr int EMULATOR_FAULTS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void onEmulatorFault(int signalNumber) {
  emulatorFaultSignal = signalNumber;
  siglongjmp(emulatorFault, 1);
}

class FaultHandlers {
 public:
  FaultHandlers() {
    struct sigaction action = {};
    action.sa_handler = onEmulatorFault;
    action.sa_flags = SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < NUMBER; ++i) sigaction(EMULATOR_FAULTS[i], &action, &before_[i]);
  }
  ~FaultHandlers() {
    for (size_t i = 0; i < NUMBER; ++i) sigaction(EMULATOR_FAULTS[i], &before_[i], nullptr);
  }

 private:
  static constexpr size_t NUMBER = sizeof EMULATOR_FAULTS / sizeof EMULATOR_FAULTS[0];
  struct sigaction before_[NUMBER];
};

__attribute__((noinline)) void sayWhereRefused(Machine& m) {
  m.stopped = m.refusedAccess + " at " + refusedPlace(m);
}

// Runs the program with the handlers in place; the error is left as it was when the emulator
// faults (emulatorFaultSignal then says how).
__attribute__((noinline)) void emulateUnlessItFaults(Machine& m, uc_err& error) {
  FaultHandlers handlers;
  if (sigsetjmp(emulatorFault, 1) != 0) return;
  error = emulate(m);
  // The refused access's place is found by the emulator running its block again.
  if (!m.refusedAccess.empty()) sayWhereRefused(m);
}

std::string boundText(uint64_t boundMs) {
  char text[32];
  if (boundMs % 1000 == 0) {
    snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(boundMs / 1000));
  } else {
    snprintf(text, sizeof text, "%llu ms", static_cast<unsigned long long>(boundMs));
  }
  return text;
}
}  // namespace

DosMachine::Outcome DosMachine::run(const std::vector<uint8_t>& image, PortIo& ports,
                                    Console& console, uint64_t processorTimeBoundMs,
                                    bool (*stopWanted)(), uint64_t* storesMade,
                                    Processor processor) {
  static Machine m;
  m.stopped.clear();
  m.ended = false;
  m.finished.store(false);
  m.keyWaitNs.store(0);
  m.processor = processor;
  m.pushfDone = false;
  m.refusedAccess.clear();
  m.ports = &ports;
  m.console = &console;
  std::string why;
  if (!emulatorLoaded(why) || !emulatorCanStart(why)) return {false, 0, why};
  if (unicorn.open(UC_ARCH_X86, UC_MODE_16, &m.uc) != UC_ERR_OK)
    return {false, 0, "no x86 emulation"};
  static uint8_t segmentMemory[SEGMENT_BYTES] __attribute__((aligned(4096)));
  // Host memory of our own is a little faster for the emulation than memory it allocates.
  unicorn.mem_map_ptr(m.uc, SEGMENT_BASE, SEGMENT_BYTES, UC_PROT_ALL, segmentMemory);
  // The program segment prefix: INT 20h at its start, the end of memory, an empty command tail.
  uint8_t prefix[COM_LOAD_OFFSET] = {0xCD, 0x20, 0x00, 0xA0};
  prefix[0x80] = 0;
  prefix[0x81] = 0x0D;
  unicorn.mem_write(m.uc, SEGMENT_BASE, prefix, sizeof prefix);
  unicorn.mem_write(m.uc, SEGMENT_BASE + COM_LOAD_OFFSET, image.data(), image.size());
  const uint16_t zero = 0;
  unicorn.mem_write(m.uc, SEGMENT_BASE + INITIAL_SP, &zero, sizeof zero);
  const uint64_t segment = PROGRAM_SEGMENT, sp = INITIAL_SP;
  for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
    unicorn.reg_write(m.uc, reg, &segment);
  unicorn.reg_write(m.uc, UC_X86_REG_SP, &sp);

  uc_hook in, out, intr;
  const bool bus = dynamic_cast<VirtualBus*>(&ports) != nullptr;
  unicorn.hook_add(m.uc, &in, UC_HOOK_INSN,
                   reinterpret_cast<void*>(bus ? portIn<VirtualBus> : portIn<PortIo>), &m, 1, 0,
                   UC_X86_INS_IN);
  unicorn.hook_add(m.uc, &out, UC_HOOK_INSN,
                   reinterpret_cast<void*>(bus ? portOut<VirtualBus> : portOut<PortIo>), &m, 1, 0,
                   UC_X86_INS_OUT);
  unicorn.hook_add(m.uc, &intr, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt), &m, 1, 0);
  uc_hook flags;
  if (processor != Processor::I386)
    unicorn.hook_add(m.uc, &flags, UC_HOOK_CODE, reinterpret_cast<void*>(olderProcessorFlags), &m,
                     1, 0);
  uc_hook stores;
  if (storesMade != nullptr) {
    *storesMade = 0;
    unicorn.hook_add(m.uc, &stores, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(countStore),
                     storesMade, 1, 0);
  }
  uc_err error = UC_ERR_OK;
  emulatorFaultSignal = 0;
  {
    Watch watch(m, processorTimeBoundMs, stopWanted);
    emulateUnlessItFaults(m, error);
    watch.end();
    if (emulatorFaultSignal != 0) {
      // The emulator is left as the fault left it: not called again, not even to close it.
      if (m.stopped.empty() && !m.ended)
        m.stopped = std::string("the emulator failed (SIG") + sigabbrev_np(emulatorFaultSignal) +
                    ") at " + where(m.uc);
      return {m.ended, m.exitCode, m.stopped};
    }
    if (m.stopped.empty() && !m.ended && watch.stoppedByIt()) m.stopped = "stopped from outside";
    if (m.stopped.empty() && !m.ended && watch.boundReached())
      m.stopped = "ran past " + boundText(processorTimeBoundMs) +
                  " of processor time without ending at " + where(m.uc);
  }
  int bytesBack = 0;
  // Only the segment is mapped: the emulation itself stops at any access outside it (a hook
  // for it would slow every access down).
  if (m.stopped.empty() && !m.ended) {
    switch (error) {
      case UC_ERR_OK:
        // The emulator ends its run at a hlt, with IP past it.
        if (codeByteBefore(m.uc, 1) == HLT) {
          m.stopped = "a hlt instruction (nothing here ever wakes the processor)";
          bytesBack = 1;
          break;
        }
        // Else it came to the end address from another segment than the program's.
        m.stopped = "a memory fetch outside the program's segment";
        break;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_FETCH_UNMAPPED:
        m.stopped = std::string("a memory ") +
                    (error == UC_ERR_READ_UNMAPPED    ? "read"
                     : error == UC_ERR_WRITE_UNMAPPED ? "write"
                                                      : "fetch") +
                    " outside the program's segment";
        break;
      // The emulator stops at an invalid opcode itself, where the processor raises the
      // exception.
      case UC_ERR_INSN_INVALID:
        m.stopped = processorException(INVALID_OPCODE);
        break;
      default:
        m.stopped = unicorn.strerror(error);
        break;
    }
    m.stopped += " at " + where(m.uc, bytesBack);
  }
  unicorn.close(m.uc);
  return {m.ended, m.exitCode, m.stopped};
}
