// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The way from the ppdev stand-in, loaded into a command's processes, to quavex-sim --ppdev,
// which has the software device: one page of shared memory that both map, with one request at
// a time in it. A register access is a request that waits for its answer; both sides spin for a
// short while before they sleep on a futex, so that a program polling the port at host speed is
// answered in a fraction of a real port's microsecond, and an idle side costs nothing.
// Either side may be killed at any point: the two locks are robust mutexes, which the kernel
// marks as their owner's when it dies, so that a dead process of the command never leaves the
// channel locked, and the command's side learns that quavex-sim is gone.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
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
  std::atomic<uint32_t> closed;      // quavex-sim serves no more: the port is lost
  std::atomic<uint32_t> serverDied;  // and it was killed, with no time to clear up
  // Held by quavex-sim for as long as it lives.
  pthread_mutex_t server;
  // One request at a time, among all of the command's processes and threads.
  alignas(64) pthread_mutex_t lock;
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
// so that the other side wakes it. Returns at a change or after `timeout` (nullptr: none): true
// when it slept.
// Each side says where it last waited (`hereCpu`), and the spin yields the processor whenever the
// other side (`thereCpu`) was last seen on this very one (the scheduler tends to wake a partner
// where its waker runs): a spin that only paused would then hold the partner off for the whole
// spin at every access. Now and then it yields anyway, for a partner that has just moved here.
inline bool waitWhile(std::atomic<uint32_t>& word, uint32_t value, std::atomic<uint32_t>& sleeps,
                      const timespec* timeout, std::atomic<int32_t>& hereCpu,
                      const std::atomic<int32_t>& thereCpu) {
  const int32_t here = sched_getcpu();
  hereCpu.store(here, std::memory_order_relaxed);
  for (int i = 1; i <= SPINS; ++i) {
    if (word.load(std::memory_order_acquire) != value) return false;
    if (thereCpu.load(std::memory_order_relaxed) == here || i % SPINS_BETWEEN_YIELDS == 0) {
      sched_yield();
    } else {
      relax();
    }
  }
  sleeps.store(1, std::memory_order_seq_cst);
  if (word.load(std::memory_order_seq_cst) == value) futex(word, FUTEX_WAIT, value, timeout);
  sleeps.store(0, std::memory_order_relaxed);
  return true;
}

inline void wake(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeps) {
  if (sleeps.exchange(0, std::memory_order_seq_cst) != 0) futex(word, FUTEX_WAKE, 1, nullptr);
}

// A robust, process-shared mutex in the page.
inline void makeMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// quavex-sim's side, before it starts the command: the channel's locks, and quavex-sim's own
// held, by the thread that lives as long as quavex-sim.
inline void open(Channel& c) {
  makeMutex(c.server);
  makeMutex(c.lock);
  pthread_mutex_lock(&c.server);
}

// quavex-sim's side at the end of its run: it serves no more, and a waiting access learns it.
inline void close(Channel& c) {
  c.closed.store(1, std::memory_order_seq_cst);
  futex(c.reply, FUTEX_WAKE, INT32_MAX, nullptr);
}

// The command's side: true, having marked the channel closed, when quavex-sim is gone: the
// kernel gave its mutex up at its death (or it never held it).
inline bool serverGone(Channel& c) {
  const int tried = pthread_mutex_trylock(&c.server);
  if (tried == EBUSY) return false;
  if (tried == EOWNERDEAD) pthread_mutex_consistent(&c.server);
  if (tried == 0 || tried == EOWNERDEAD) pthread_mutex_unlock(&c.server);
  c.serverDied.store(1, std::memory_order_relaxed);
  c.closed.store(1, std::memory_order_release);
  return true;
}

// The command's side: waits for the answer to request `number`; false when quavex-sim serves
// no more, or has died. Whether it lives is looked at only when the wait has slept a while.
inline bool awaitReply(Channel& c, uint32_t number) {
  const timespec look = {0, 100000000};
  while (c.reply.load(std::memory_order_acquire) != number) {
    if (c.closed.load(std::memory_order_acquire) != 0) return false;
    if (waitWhile(c.reply, number - 1, c.clientSleeps, &look, c.clientCpu, c.serverCpu) &&
        serverGone(c))
      return false;
  }
  return true;
}

// The command's side: one request and its answer. False when quavex-sim serves no more.
inline bool call(Channel& c, Op op, uint32_t address, uint32_t value, uint64_t argument,
                 uint32_t& result) {
  if (c.closed.load(std::memory_order_acquire) != 0) return false;
  const int locked = pthread_mutex_lock(&c.lock);
  if (locked == EOWNERDEAD) {
    // The process or thread that held the channel died in its access. A request it made is
    // answered before this one takes its place (quavex-sim may still be reading it); the
    // answer is no one's.
    pthread_mutex_consistent(&c.lock);
    if (!awaitReply(c, c.request.load(std::memory_order_acquire))) {
      pthread_mutex_unlock(&c.lock);
      return false;
    }
  } else if (locked != 0) {
    return false;
  }
  const uint32_t number = c.request.load(std::memory_order_relaxed) + 1;
  c.op = op;
  c.address = address;
  c.value = value;
  c.argument = argument;
  c.request.store(number, std::memory_order_seq_cst);
  wake(c.request, c.serverSleeps);
  const bool answered = awaitReply(c, number);
  if (answered) result = c.result;
  pthread_mutex_unlock(&c.lock);
  return answered;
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
