// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The way from the ppdev stand-in, loaded into a command's processes, to quavex-sim --ppdev,
// which has the software device: one page of shared memory that both map, with one request at
// a time in it. A register access is a request that waits for its answer; both sides spin for a
// short while before they sleep on a futex, so that a program polling the port at host speed is
// answered in a fraction of a real port's microsecond, and an idle side costs nothing.
#include <linux/futex.h>
#include <sched.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace port_channel {

enum class Op : uint32_t {
  Read,         // address -> value
  Write,        // address, value
  KernelWrite,  // a write the kernel's driver makes of its own (on claim)
  PassTime,     // argument: nanoseconds the command slept
  KeyWait,      // the command starts to read its standard input
  KeyRead,      // and has read it
};

// What the stand-in saw, for quavex-sim's closing lines.
enum Seen : uint32_t {
  LOADED = 1,       // the stand-in was loaded into one of the command's processes
  PORT_OPENED = 2,  // a parallel port's node was opened
  IOPERM = 4,       // direct I/O was asked for, and refused
  IOPL = 8,
  DEV_PORT = 16,
  NOT_STARTED = 32,  // the command could not be started at all
};

struct alignas(64) Channel {
  // Written by the command's side: a request is pending while `request` is ahead of `reply`.
  alignas(64) std::atomic<uint32_t> request;
  std::atomic<uint32_t> serverSleeps;
  std::atomic<int32_t> clientCpu;  // the processor the command's side last waited on
  Op op;
  uint32_t address;
  uint32_t value;
  uint64_t argument;
  // Written by quavex-sim.
  alignas(64) std::atomic<uint32_t> reply;
  std::atomic<uint32_t> clientSleeps;
  std::atomic<int32_t> serverCpu;  // the processor quavex-sim last waited on
  uint32_t result;
  std::atomic<uint32_t> closed;  // quavex-sim serves no more
  // One request at a time, among all of the command's processes and threads.
  alignas(64) std::atomic<uint32_t> lock;
  std::atomic<uint32_t> seen;
  uint32_t base;  // the port's base address, as the kernel's listing shows it
};

inline long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

// The spin before a side sleeps: a few microseconds, about a polling program's gap between two
// accesses.
constexpr int SPINS = 4000;
constexpr int SPINS_BETWEEN_YIELDS = 64;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits while `word` holds `value`: spins, then sleeps on the futex, having said so in `sleeps`
// so that the other side wakes it. Returns at a change or after `timeout` (nullptr: none).
// Each side says where it last waited (`hereCpu`), and the spin yields the processor whenever the
// other side (`thereCpu`) was last seen on this very one (the scheduler tends to wake a partner
// where its waker runs): a spin that only paused would then hold the partner off for the whole
// spin at every access. Now and then it yields anyway, for a partner that has just moved here.
inline void waitWhile(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeps,
                      const timespec* timeout, std::atomic<int32_t>& hereCpu,
                      const std::atomic<int32_t>& thereCpu) {
  const int32_t here = sched_getcpu();
  hereCpu.store(here, std::memory_order_relaxed);
  for (int i = 1; i <= SPINS; ++i) {
    if (word.load(std::memory_order_acquire) != value) return;
    if (thereCpu.load(std::memory_order_relaxed) == here || i % SPINS_BETWEEN_YIELDS == 0) {
      sched_yield();
    } else {
      relax();
    }
  }
  sleeps.store(1, std::memory_order_seq_cst);
  if (word.load(std::memory_order_seq_cst) == value) futex(word, FUTEX_WAIT, value, timeout);
  sleeps.store(0, std::memory_order_relaxed);
}

inline void wake(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeps) {
  if (sleeps.exchange(0, std::memory_order_seq_cst) != 0) futex(word, FUTEX_WAKE, 1, nullptr);
}

// The command's side: one request and its answer. False when quavex-sim serves no more.
inline bool call(Channel& c, Op op, uint32_t address, uint32_t value, uint64_t argument,
                 uint32_t& result) {
  uint32_t free = 0;
  while (!c.lock.compare_exchange_weak(free, 1, std::memory_order_acquire)) {
    free = 0;
    sched_yield();
  }
  const uint32_t number = c.request.load(std::memory_order_relaxed) + 1;
  c.op = op;
  c.address = address;
  c.value = value;
  c.argument = argument;
  c.request.store(number, std::memory_order_seq_cst);
  wake(c.request, c.serverSleeps);
  const timespec look = {0, 100000000};
  while (c.reply.load(std::memory_order_acquire) != number) {
    if (c.closed.load(std::memory_order_acquire) != 0) {
      c.lock.store(0, std::memory_order_release);
      return false;
    }
    waitWhile(c.reply, number - 1, c.clientSleeps, &look, c.clientCpu, c.serverCpu);
  }
  result = c.result;
  c.lock.store(0, std::memory_order_release);
  return true;
}

// quavex-sim's side: waits up to `timeout` for a request; true with one pending.
inline bool nextRequest(Channel& c, const timespec& timeout) {
  const uint32_t answered = c.reply.load(std::memory_order_relaxed);
  if (c.request.load(std::memory_order_acquire) == answered)
    waitWhile(c.request, answered, c.serverSleeps, &timeout, c.serverCpu, c.clientCpu);
  return c.request.load(std::memory_order_acquire) != answered;
}

inline void answer(Channel& c, uint32_t result) {
  c.result = result;
  c.reply.store(c.request.load(std::memory_order_relaxed), std::memory_order_seq_cst);
  wake(c.reply, c.clientSleeps);
}

}  // namespace port_channel
