// SPDX-License-Identifier: GPL-2.0-or-later
// QUAVEX.COM: the demonstration program for DOS on a 386 or later.
#include "app/demo_program.h"
#include "platform/dos/dos_host.h"

// Entry of a .COM program: DOS loads it at offset 100h with CS = DS = ES = SS and SP at the top
// of the segment (FFFEh, a zero word pushed).
//
// The processor first, in instructions an 8088 has (each pushf, popf, push and pop spelt as
// its 16-bit form: the assembler would otherwise give them the 386's operand-size prefix): of
// FLAGS, bits 12 to 15 always read set on an 8088 or 8086, and always clear on a 286 in real
// mode; a 386 keeps bits 12 to 14 as written. On the older ones the program says it needs a 386
// and ends with code 2, before any instruction of the 386's; DOS's flags are put back after the
// test either way.
//
// The compiled code uses 32-bit registers, so the upper halves of the stack and frame pointers
// must be clear; and it pushes 4 bytes at a time, so the stack is aligned to 4: on a 386 or
// later a push that straddles a 4-byte boundary takes two bus cycles, and on the emulated PC it
// takes the emulator's slow way, byte by byte. The zero area after the image (the sound buffer)
// is cleared here because it is not stored in the file, 4 bytes at a time (the linker script
// aligns both of its ends to 4).
asm(".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "pushfw\n"
    "pushfw\n"
    "popw    %ax\n"
    "andw    $0x0FFF, %ax\n"
    "pushw   %ax\n"
    "popfw\n"
    "pushfw\n"
    "popw    %ax\n"
    "andw    $0xF000, %ax\n"
    "cmpw    $0xF000, %ax\n"
    "je      2f\n"
    "pushfw\n"
    "popw    %ax\n"
    "orw     $0xF000, %ax\n"
    "pushw   %ax\n"
    "popfw\n"
    "pushfw\n"
    "popw    %ax\n"
    "popfw\n"
    "testw   $0xF000, %ax\n"
    "jnz     3f\n"
    "2:\n"
    "movw    $needs386, %dx\n"
    "movb    $0x09, %ah\n"
    "int     $0x21\n"
    "movw    $0x4C02, %ax\n"
    "int     $0x21\n"
    "3:\n"
    "cld\n"
    "movzwl  %sp, %esp\n"
    "andl    $0xFFFC, %esp\n"
    "xorl    %ebp, %ebp\n"
    "movl    $__bss_start, %edi\n"
    "movl    $__bss_end, %ecx\n"
    "subl    %edi, %ecx\n"
    "shrl    $2, %ecx\n"
    "xorl    %eax, %eax\n"
    "rep stosl\n"
    "calll   dosMain\n"
    "1:\n"
    "jmp     1b\n"
    ".section .rodata.needs386, \"a\"\n"
    "needs386:\n"
    ".ascii  \"QUAVEX.COM needs a 386 or later processor.\\r\\n$\"\n"
    ".text\n");

extern "C" [[noreturn]] void dosMain() {
  PortIo ports;
  DosConsole console;
  runDemoProgram(ports, console, soundBuffer, STANDARD_PROBES);
}

// What the compiler may call even in freestanding code: block moves and fills, and the slot of
// a pure virtual function.
extern "C" void* memcpy(void* destination, const void* source, unsigned long count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  while (count-- != 0) *to++ = *from++;
  return destination;
}

extern "C" void* memset(void* destination, int value, unsigned long count) {
  auto* to = static_cast<unsigned char*>(destination);
  while (count-- != 0) *to++ = static_cast<unsigned char>(value);
  return destination;
}

extern "C" void __cxa_pure_virtual() {
  for (;;) {
  }
}
