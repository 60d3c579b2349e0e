#include "dos_machine/dos_machine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unicorn/unicorn.h>

#include "platform/posix/runtime_library.h"

namespace {
// The emulator, loaded only by a run of a DOS program: its functions, each as uc_<name>.
#define QUAVEX_UNICORN_FUNCTIONS(F)                                                                \
  F(close)                                                                                         \
  F(emu_start) F(emu_stop) F(hook_add) F(mem_map_ptr) F(mem_read) F(mem_write) F(open) F(reg_read) \
      F(reg_write) F(strerror)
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

struct Machine {
  uc_engine* uc = nullptr;
  PortIo* ports = nullptr;
  Console* console = nullptr;
  std::string stopped;  // why the run was stopped, when it was
  bool ended = false;
  uint8_t exitCode = 0;
  char text[SEGMENT_BYTES + 1];
};

uint16_t reg16(uc_engine* uc, int reg) {
  uint64_t value = 0;
  unicorn.reg_read(uc, reg, &value);
  return static_cast<uint16_t>(value);
}

std::string where(uc_engine* uc, int instructionBytesBack = 0) {
  char at[16];
  snprintf(at, sizeof at, "%04X:%04X", reg16(uc, UC_X86_REG_CS),
           static_cast<uint16_t>(reg16(uc, UC_X86_REG_IP) - instructionBytesBack));
  return at;
}

void stop(Machine& m, const std::string& what, int instructionBytesBack = 0) {
  if (m.stopped.empty()) m.stopped = what + " at " + where(m.uc, instructionBytesBack);
  unicorn.emu_stop(m.uc);
}

// Only byte-sized port accesses are the device's; a wider one stops the run.
bool byteSized(Machine& m, const char* direction, uint32_t port, int size) {
  if (size == 1) return true;
  stop(m, "a " + std::to_string(size * 8) + "-bit port " + direction + " (port " +
              std::to_string(port) + ")");
  return false;
}

uint32_t portIn(uc_engine*, uint32_t port, int size, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (!byteSized(m, "read", port, size)) return 0xFFFFFFFF;
  return m.ports->inByte(static_cast<uint16_t>(port));
}

void portOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (byteSized(m, "write", port, size))
    m.ports->outByte(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

// The "$"-terminated string at DS:DX, copied out of the segment; false when it runs past it.
bool messageAt(Machine& m, uint16_t offset) {
  const uint32_t length = SEGMENT_BYTES - offset;
  if (unicorn.mem_read(m.uc, SEGMENT_BASE + offset, m.text, length) != UC_ERR_OK) return false;
  if (memchr(m.text, MESSAGE_END, length) == nullptr) return false;
  return true;
}

void interrupt(uc_engine* uc, uint32_t number, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  const uint16_t ax = reg16(uc, UC_X86_REG_AX);
  const uint8_t function = static_cast<uint8_t>(ax >> 8);
  if (number == 0x21 && function == 0x09) {
    if (!messageAt(m, reg16(uc, UC_X86_REG_DX))) return stop(m, "a message with no end", 2);
    m.console->writeText(m.text);
    return;
  }
  if (number == 0x21 && function == 0x4C) {
    m.ended = true;
    m.exitCode = static_cast<uint8_t>(ax & 0xFF);
    unicorn.emu_stop(uc);
    return;
  }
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
  if (file == nullptr) {
    why = strerror(errno);
    return false;
  }
  image.assign(MAX_COM_BYTES + 1, 0);
  const size_t size = fread(image.data(), 1, image.size(), file);
  const bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) {
    why = strerror(EIO);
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

DosMachine::Outcome DosMachine::run(const std::vector<uint8_t>& image, PortIo& ports,
                                    Console& console, uint64_t instructionBound) {
  static Machine m;
  m.stopped.clear();
  m.ended = false;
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
  const uc_err error = unicorn.emu_start(m.uc, COM_LOAD_OFFSET, 0x10000, 0, instructionBound);
  // Only the segment is mapped: the emulation itself stops at any access outside it (a hook
  // for it would slow every access down).
  if (m.stopped.empty() && !m.ended) {
    switch (error) {
      case UC_ERR_OK:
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
    m.stopped += " at " + where(m.uc);
  }
  unicorn.close(m.uc);
  return {m.ended, m.exitCode, m.stopped};
}
