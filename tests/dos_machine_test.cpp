// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC on programs of a few bytes: where a run that goes past its instruction bound
// or makes a port access wider than a byte stops, named at the instruction, and that nothing
// after the refused access reaches the ports or the console.
#include "dos_machine/dos_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_printing.h"
#include "tests/support/recording_port.h"
#include "tests/support/test_console.h"

namespace {
using ::operator<<;

struct MachineCase {
  const char* name;
  std::vector<uint8_t> program;
  uint64_t instructionBound;
  bool ended;
  std::string stopped;  // with the place, CS:IP
  uint64_t accesses;    // the port accesses made
};

std::vector<uint8_t> nops(size_t count, std::vector<uint8_t> after) {
  std::vector<uint8_t> program(count, 0x90);
  program.insert(program.end(), after.begin(), after.end());
  return program;
}

const uint64_t LARGE_BOUND = 1000000;

class DosMachineRun : public ::testing::TestWithParam<MachineCase> {};

TEST_P(DosMachineRun, StopsAtTheInstructionAndMakesNoAccessAfterIt) {
  const MachineCase& c = GetParam();
  std::string why;
  ASSERT_TRUE(DosMachine::available(why)) << why;
  RecordingPort port;
  TestConsole console;
  const DosMachine::Outcome outcome = DosMachine::run(c.program, port, console, c.instructionBound);
  EXPECT_EQ(outcome.ended, c.ended);
  EXPECT_EQ(outcome.stopped, c.stopped);
  EXPECT_EQ(port.accessCount(), c.accesses);
  EXPECT_EQ(console.stdoutText, "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosMachineRun,
    ::testing::Values(
        // Ten nops and INT 20h, the run's eleven instructions in one straight line.
        MachineCase{"BoundInsideALine", nops(10, {0xCD, 0x20}), 5, false,
                    "ran past 5 instructions without ending at 1000:0105", 0},
        MachineCase{"BoundAtTheLastInstructionButOne", nops(10, {0xCD, 0x20}), 10, false,
                    "ran past 10 instructions without ending at 1000:010A", 0},
        MachineCase{"BoundJustEnough", nops(10, {0xCD, 0x20}), 11, true, "", 0},
        // jmp $
        MachineCase{"BoundInALoop",
                    {0xEB, 0xFE},
                    1001,
                    false,
                    "ran past 1001 instructions without ending at 1000:0100",
                    0},
        // mov dx,378h; out dx,al; jmp to the out: the mov, then 500 outs and 500 jumps.
        MachineCase{"BoundInAPortLoop",
                    {0xBA, 0x78, 0x03, 0xEE, 0xEB, 0xFD},
                    1001,
                    false,
                    "ran past 1001 instructions without ending at 1000:0103",
                    500},
        // mov dx,379h; in ax,dx
        MachineCase{"WordRead",
                    {0xBA, 0x79, 0x03, 0xED},
                    LARGE_BOUND,
                    false,
                    "a 16-bit port read (port 0379h) at 1000:0103",
                    0},
        // in eax,79h
        MachineCase{"DoubleWordReadAtAnImmediatePort",
                    {0x66, 0xE5, 0x79},
                    LARGE_BOUND,
                    false,
                    "a 32-bit port read (port 0079h) at 1000:0100",
                    0},
        // mov dx,378h; out dx,al; mov ax,1; out dx,ax; out dx,al; mov ax,4C00h; int 21h: the
        // byte after the word and the program's end are never reached.
        MachineCase{
            "WordWriteBetweenByteWrites",
            {0xBA, 0x78, 0x03, 0xEE, 0xB8, 0x01, 0x00, 0xEF, 0xEE, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
            LARGE_BOUND,
            false,
            "a 16-bit port write (port 0378h) at 1000:0107",
            1},
        // jmp over a nop; mov dx,379h; in al,dx; in ax,dx; mov dx,message; mov ah,9; int 21h
        MachineCase{"WordReadAfterAJumpAndAByteRead",
                    {0xEB, 0x01, 0x90, 0xBA, 0x79, 0x03, 0xEC, 0xED, 0xBA, 0x00, 0x01, 0xB4, 0x09,
                     0xCD, 0x21},
                    LARGE_BOUND,
                    false,
                    "a 16-bit port read (port 0379h) at 1000:0107",
                    1},
        // mov bl,1; jmp to the next line, then in one block: div bl; mov bl,0; mov dx,379h;
        // in ax,dx. The block's instructions before the word read are not run again to find
        // it: the divide by the BL the block left would fault.
        MachineCase{"WordReadAfterADivide",
                    {0xB3, 0x01, 0xEB, 0x00, 0xF6, 0xF3, 0xB3, 0x00, 0xBA, 0x79, 0x03, 0xED},
                    LARGE_BOUND,
                    false,
                    "a 16-bit port read (port 0379h) at 1000:010B",
                    0},
        // Thirty nops; mov dx,378h; three byte writes, then a word's.
        MachineCase{"WordWriteDeepInALine", nops(30, {0xBA, 0x78, 0x03, 0xEE, 0xEE, 0xEE, 0xEF}),
                    LARGE_BOUND, false, "a 16-bit port write (port 0378h) at 1000:0124", 3}),
    CaseName());

}  // namespace
