// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/port_io.h"

// A DOS program (.COM) on an emulated PC in real mode, with the 386's 32-bit registers, as DOS
// loads one: one 64 KiB segment with the program segment prefix at offset 0 (an empty command
// tail), the image at 100h, CS = DS = ES = SS, SP = FFFEh with a zero word on the stack.
//
// Its byte-sized `in` and `out` instructions are the port accesses, one each, in order; the
// services a plain DOS gives the program are the console's: interrupt 21h function 09h
// (writeText), interrupt 16h function 00h (waitKey) and interrupt 10h function 0Eh (teletype);
// function 4Ch ends the run with its code, and function 00h, interrupt 20h and a `ret` to the
// prefix's INT 20h end it with code 0, as on DOS. Anything else stops the run.
class DosMachine {
 public:
  static constexpr uint32_t COM_LOAD_OFFSET = 0x100;
  // The largest image: the segment less the prefix and the stack's first word.
  static constexpr uint32_t MAX_COM_BYTES = 0x10000 - COM_LOAD_OFFSET - 2;

  // Loads the emulator; false with the reason when it cannot be had.
  static bool available(std::string& why);

  // False with the reason when the file cannot be a .COM program.
  static bool loadComFile(const std::string& path, std::vector<uint8_t>& image, std::string& why);

  struct Outcome {
    bool ended;           // as a DOS program ends
    uint8_t exitCode;     // the code it ended with
    std::string stopped;  // else: what it did that this PC does not serve, and where (CS:IP)
  };

  // The processor the PC answers as. The program runs on the emulator's own processor whatever
  // is chosen; only what `pushf` stores of FLAGS tells the older ones apart, as their programs
  // test it: bits 12 to 15 always set on the 8088 and 8086, always clear on the 286 in real
  // mode, and on the 386 bits 12 to 14 as the program last set them (bit 15 stays clear).
  enum class Processor { I8086, I286, I386 };

  // A bound for a runaway program that a whole run of QUAVEX.COM keeps far within: it takes
  // under 0.15 s of the processor's time, under 1 s in a sanitizer build.
  static constexpr uint64_t RUNAWAY_BOUND_MS = 3000;

  // Runs the program until it ends (the caller then ends the run through exitProgram with the
  // program's code) or does what this PC does not serve; from the access or interrupt that
  // stops it on, nothing reaches the ports or the console. processorTimeBoundMs: the most
  // processor time, in milliseconds, the run may take before it counts as hung: what the
  // emulation thread spends, the emulator's translations, the ports and the console included,
  // the key waits not. It is looked at every few milliseconds from another thread, as
  // stopWanted is when given: once that says yes the emulation stops wherever the program is
  // (a loop that never touches a port or the console included), and the outcome says "stopped
  // from outside". storesMade, when given, counts the program's memory stores, each push and
  // call among them: the emulator's slow path, so it is for measuring, and slows the run down.
  static Outcome run(const std::vector<uint8_t>& image, PortIo& ports, Console& console,
                     uint64_t processorTimeBoundMs, bool (*stopWanted)() = nullptr,
                     uint64_t* storesMade = nullptr, Processor processor = Processor::I386);

  // While run serves one of the program's console calls, where the program is: the CS:IP of
  // the call's `int` instruction ("1000:0102"); empty at any other time. For a console that
  // ends the run from inside the call (a key wait past a limit), to say where the program was.
  static std::string servicePlace();
};
