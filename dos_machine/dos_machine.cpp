// SPDX-License-Identifier: GPL-2.0-or-later
#include "dos_machine/dos_machine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <thread>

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
RuntimeLibrary unicornFile("libunicorn.so.2");

// Where the program's segment sits; any paragraph above the first 64 KiB would do.
constexpr uint16_t PROGRAM_SEGMENT = 0x1000;
constexpr uint64_t SEGMENT_BASE = uint64_t{PROGRAM_SEGMENT} << 4;
constexpr uint32_t SEGMENT_BYTES = 0x10000;
constexpr uint16_t INITIAL_SP = 0xFFFE;
constexpr char MESSAGE_END = '$';
constexpr uint8_t INT_IMMEDIATE = 0xCD, INT3 = 0xCC, INTO = 0xCE, HLT = 0xF4;

// The instructions of a translated block, as the emulator counts them, and the block's bytes.
struct BlockCount {
  uint16_t bytes;
  uint16_t instructions;
};

struct Machine {
  uc_engine* uc = nullptr;
  PortIo* ports = nullptr;
  Console* console = nullptr;
  std::string stopped;  // why the run was stopped, when it was
  bool ended = false;
  uint8_t exitCode = 0;
  // Set once the run is to stop: the rest of the block the emulator is in still runs, and none
  // of its port accesses or interrupts may have an effect.
  bool finished = false;

  // The instruction bound, counted a block at a time as each block begins.
  uint64_t instructionsLeft = 0;  // of the bound, after the blocks begun
  bool countingBlocks = false;
  bool boundNear = false;  // the next block would have gone past the bound; it did not begin

  // The block that runs (a linear address) and its port accesses so far: a port hook sees the
  // IP of the block's start, so that a refused access is found again by its number in it.
  uint64_t blockStart = 0;
  uint32_t blockBytes = 0;
  uint32_t accessesInBlock = 0;
  std::string refusedAccess;  // what the refused port access was
  uint64_t refusedBlock = 0;
  uint32_t refusedBlockBytes = 0;
  uint32_t refusedAccessNumber = 0;  // 1 for the block's first access
  uint32_t accessesSeen = 0;         // while the block is looked through again
  uint64_t lookNext = 0;             // the instruction the look is at, then the one after it
  uint64_t refusedAt = 0;            // the refused instruction's linear address, once found

  BlockCount blockCounts[SEGMENT_BYTES];  // by the block's offset; zero bytes: not yet asked
  char text[SEGMENT_BYTES + 1];
};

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
  m.finished = true;
  if (m.stopped.empty()) m.stopped = what + " at " + where(m.uc, instructionBytesBack);
  unicorn.emu_stop(m.uc);
}

// A port access that is not the device's: a wider one than a byte stops the run, and once the
// run is to stop none has an effect. Out of line, so that the hooks' common path stays short.
__attribute__((noinline, cold)) void refuseAccess(Machine& m, const char* direction, uint32_t port,
                                                  int size) {
  if (m.finished) return;
  m.finished = true;
  char what[64];
  snprintf(what, sizeof what, "a %d-bit port %s (port %04Xh)", size * 8, direction, port);
  m.refusedAccess = what;
  m.refusedBlock = m.blockStart;
  m.refusedBlockBytes = m.blockBytes;
  m.refusedAccessNumber = m.accessesInBlock;
  unicorn.emu_stop(m.uc);
}

// Only byte-sized port accesses are the device's.
inline bool theDevices(Machine& m, int size) {
  ++m.accessesInBlock;
  return __builtin_expect(size == 1 && !m.finished, 1);
}

uint32_t portIn(uc_engine*, uint32_t port, int size, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (theDevices(m, size)) return m.ports->inByte(static_cast<uint16_t>(port));
  refuseAccess(m, "read", port, size);
  return 0xFFFFFFFF;
}

void portOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (theDevices(m, size))
    return m.ports->outByte(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
  refuseAccess(m, "write", port, size);
}

// The instructions of the block at the linear address, as the emulator translated it, kept
// for its place and size. A block rewritten in place to the same size keeps the first count
// (the bound is only there to end a hung program).
__attribute__((noinline)) uint16_t countInstructions(Machine& m, BlockCount& known,
                                                     uint64_t address, uint32_t bytes) {
  uc_tb block = {};
  if (unicorn.ctl(m.uc, UC_CTL_READ_WRITE(UC_CTL_TB_REQUEST_CACHE, 2), address, &block) !=
      UC_ERR_OK)
    return 1;
  known = {static_cast<uint16_t>(bytes), block.icount};
  return block.icount;
}

// A block that would go past the bound does not begin; the run goes on from it an
// instruction at a time.
__attribute__((noinline, cold)) void boundNear(Machine& m) {
  m.boundNear = true;
  unicorn.emu_stop(m.uc);
}

// At the start of each block: where it is, and the instructions it will take against the
// bound.
void blockBegins(uc_engine*, uint64_t address, uint32_t bytes, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  m.blockStart = address;
  m.blockBytes = bytes;
  m.accessesInBlock = 0;
  if (!m.countingBlocks) return;
  BlockCount& known = m.blockCounts[(address - SEGMENT_BASE) % SEGMENT_BYTES];
  const uint16_t instructions =
      known.bytes == bytes ? known.instructions : countInstructions(m, known, address, bytes);
  if (__builtin_expect(instructions > m.instructionsLeft, 0)) return boundNear(m);
  m.instructionsLeft -= instructions;
}

// The "$"-terminated string at DS:DX, copied out of the segment; false when it runs past it.
bool messageAt(Machine& m, uint16_t offset) {
  const uint32_t length = SEGMENT_BYTES - offset;
  if (unicorn.mem_read(m.uc, SEGMENT_BASE + offset, m.text, length) != UC_ERR_OK) return false;
  if (memchr(m.text, MESSAGE_END, length) == nullptr) return false;
  return true;
}

void endProgram(Machine& m, uint8_t exitCode) {
  m.finished = true;
  m.ended = true;
  m.exitCode = exitCode;
  unicorn.emu_stop(m.uc);
}

// What raised the interrupt, and how many bytes back its instruction starts: the hook runs
// with IP after an `int` instruction, but at the instruction that faulted for a processor
// exception (a divide error, say), which has no instruction of its own to name.
std::string interruptSource(uc_engine* uc, uint32_t number, int& bytesBack) {
  char what[64];
  bytesBack = 2;
  if (codeByteBefore(uc, 2) == INT_IMMEDIATE && codeByteBefore(uc, 1) == static_cast<int>(number))
    return "";
  bytesBack = 1;
  if (number == 3 && codeByteBefore(uc, 1) == INT3) return "int3 (interrupt 03h)";
  if (number == 4 && codeByteBefore(uc, 1) == INTO) return "into (interrupt 04h)";
  bytesBack = 0;
  static const char* const EXCEPTIONS[] = {
      "a divide error",         "a debug exception", nullptr,         nullptr, nullptr,
      "a bound range exceeded", "an invalid opcode", "no coprocessor"};
  const char* name = number < 8 ? EXCEPTIONS[number] : nullptr;
  snprintf(what, sizeof what, "%s (interrupt %02Xh)",
           name != nullptr ? name : "a processor exception", number);
  return what;
}

void interrupt(uc_engine* uc, uint32_t number, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (m.finished) return;
  int bytesBack = 0;
  const std::string source = interruptSource(uc, number, bytesBack);
  if (!source.empty()) return stop(m, source, bytesBack);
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
    m.console->waitKey();
    const uint64_t enter = 0x1C0D;  // the key's scan code and character; the program ignores it
    unicorn.reg_write(uc, UC_X86_REG_AX, &enter);
    return;
  }
  if (number == 0x10 && function == 0x0E) {
    m.console->teletype(static_cast<char>(ax & 0xFF));
    return;
  }
  char what[64];
  snprintf(what, sizeof what, "interrupt %02Xh function %02Xh", number, function);
  stop(m, what, 2);
}

}  // namespace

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

bool DosMachine::available(std::string& why) {
  return unicornFile.load(
      [](RuntimeLibrary& library) {
#define QUAVEX_UNICORN_RESOLVE(name) library.resolve(unicorn.name, "uc_" #name);
        QUAVEX_UNICORN_FUNCTIONS(QUAVEX_UNICORN_RESOLVE)
#undef QUAVEX_UNICORN_RESOLVE
      },
      why);
}

namespace {
// Watches for a stop from outside while the emulation runs, and stops it then: the emulator's
// stop call is made for another thread to make.
class StopWatch {
 public:
  static constexpr auto LOOK_EVERY = std::chrono::milliseconds(10);
  StopWatch(uc_engine* uc, bool (*stopWanted)()) {
    if (stopWanted == nullptr) return;
    thread_ = std::thread([this, uc, stopWanted] {
      while (!done_.load()) {
        if (stopWanted()) {
          stoppedByIt_ = true;
          unicorn.emu_stop(uc);
          return;
        }
        std::this_thread::sleep_for(LOOK_EVERY);
      }
    });
  }
  ~StopWatch() { end(); }
  void end() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool stoppedByIt() const { return stoppedByIt_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> stoppedByIt_{false};
  std::thread thread_;
};
}  // namespace

namespace {
void countStore(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* count) {
  ++*static_cast<uint64_t*>(count);
}

// The emulator's end address: linear and outside the segment, so that no IP inside it (the
// prefix's INT 20h at offset 0 among them) ends the emulation by itself.
constexpr uint64_t EMULATION_END = SEGMENT_BASE + SEGMENT_BYTES;

// Whether an instruction is a port access (in, out, ins or outs, after any prefixes).
bool isPortInstruction(const uint8_t* code, uint32_t bytes) {
  static constexpr uint8_t PREFIXES[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,
                                         0x66, 0x67, 0xF0, 0xF2, 0xF3};
  uint32_t i = 0;
  while (i < bytes && memchr(PREFIXES, code[i], sizeof PREFIXES) != nullptr) ++i;
  if (i == bytes) return false;
  const uint8_t op = code[i];
  return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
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
  if (isPortInstruction(code, bytes) && ++m.accessesSeen == m.refusedAccessNumber)
    m.refusedAt = address;
}

// Where the refused port access is, as CS:IP: its block gone through again, an instruction at
// a time, for the access's instruction (the port hook itself sees the IP of the block's start).
std::string refusedPlace(Machine& m) {
  const uint64_t segmentBase = uint64_t{reg16(m.uc, UC_X86_REG_CS)} << 4;
  const uint64_t blockEnd = m.refusedBlock + m.refusedBlockBytes;
  m.countingBlocks = false;
  m.accessesSeen = 0;
  m.refusedAt = 0;
  // The block, translated again, calls the hook at each instruction.
  unicorn.ctl(m.uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), m.refusedBlock, blockEnd);
  uc_hook look;
  unicorn.hook_add(m.uc, &look, UC_HOOK_CODE, reinterpret_cast<void*>(lookAt), &m, 1, 0);
  for (uint64_t at = m.refusedBlock; at < blockEnd && m.refusedAt == 0;) {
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

// Runs the program: a block at a time, each block's instructions counted as it begins, until
// a block would go past the bound; then the instructions left, one at a time.
uc_err emulate(Machine& m, StopWatch& watch) {
  m.countingBlocks = true;
  uc_err error = unicorn.emu_start(m.uc, DosMachine::COM_LOAD_OFFSET, EMULATION_END, 0, 0);
  if (error != UC_ERR_OK || !m.boundNear || m.finished || watch.stoppedByIt()) return error;
  m.countingBlocks = false;
  if (m.instructionsLeft == 0) return UC_ERR_OK;  // 0 would be no bound at all
  // The blocks, translated again, count each instruction.
  unicorn.ctl(m.uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), SEGMENT_BASE, EMULATION_END);
  return unicorn.emu_start(m.uc, reg16(m.uc, UC_X86_REG_IP), EMULATION_END, 0, m.instructionsLeft);
}
}  // namespace

DosMachine::Outcome DosMachine::run(const std::vector<uint8_t>& image, PortIo& ports,
                                    Console& console, uint64_t instructionBound,
                                    bool (*stopWanted)(), uint64_t* storesMade) {
  static Machine m;
  m.stopped.clear();
  m.ended = false;
  m.finished = false;
  m.instructionsLeft = instructionBound;
  m.boundNear = false;
  m.refusedAccess.clear();
  memset(m.blockCounts, 0, sizeof m.blockCounts);
  m.ports = &ports;
  m.console = &console;
  std::string why;
  if (!available(why)) return {false, 0, why};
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
  unicorn.hook_add(m.uc, &in, UC_HOOK_INSN, reinterpret_cast<void*>(portIn), &m, 1, 0,
                   UC_X86_INS_IN);
  unicorn.hook_add(m.uc, &out, UC_HOOK_INSN, reinterpret_cast<void*>(portOut), &m, 1, 0,
                   UC_X86_INS_OUT);
  unicorn.hook_add(m.uc, &intr, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt), &m, 1, 0);
  uc_hook blocks;
  unicorn.hook_add(m.uc, &blocks, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockBegins), &m, 1, 0);
  uc_hook stores;
  if (storesMade != nullptr) {
    *storesMade = 0;
    unicorn.hook_add(m.uc, &stores, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(countStore),
                     storesMade, 1, 0);
  }
  StopWatch watch(m.uc, stopWanted);
  const uc_err error = emulate(m, watch);
  if (!m.refusedAccess.empty()) m.stopped = m.refusedAccess + " at " + refusedPlace(m);
  watch.end();
  int bytesBack = 0;
  // Only the segment is mapped: the emulation itself stops at any access outside it (a hook
  // for it would slow every access down).
  if (m.stopped.empty() && !m.ended && watch.stoppedByIt()) m.stopped = "stopped from outside";
  if (m.stopped.empty() && !m.ended) {
    switch (error) {
      case UC_ERR_OK:
        // The emulator ends its run at a hlt, with IP past it.
        if (codeByteBefore(m.uc, 1) == HLT) {
          m.stopped = "a hlt instruction (nothing here ever wakes the processor)";
          bytesBack = 1;
          break;
        }
        m.stopped = "ran past " + std::to_string(instructionBound) + " instructions without ending";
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
      default:
        m.stopped = unicorn.strerror(error);
        break;
    }
    m.stopped += " at " + where(m.uc, bytesBack);
  }
  unicorn.close(m.uc);
  return {m.ended, m.exitCode, m.stopped};
}
