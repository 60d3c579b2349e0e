// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC on programs of a few bytes: where a run that goes past its bound (runaway
// programs of every kind), makes a port access wider than a byte or leaves its segment stops,
// named at the instruction; that nothing after the refused access reaches the ports or the
// console; IP that runs off the segment's end wrapping to the prefix's INT 20h; the teletype
// held to display page 0.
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
  uint64_t boundMs;
  bool ended;
  std::string stopped;              // what stopped it, without the place
  std::vector<std::string> places;  // where it may have been stopped (CS:IP); "1000:" any IP
  uint64_t accesses;                // the port accesses made; ANY_NUMBER: some, not none
  std::string screen = "";          // what the teletype showed
  char prints = 0;                  // the one character its messages are made of, if any
};

constexpr uint64_t ANY_NUMBER = ~uint64_t{0};

std::vector<uint8_t> nops(size_t count, std::vector<uint8_t> after) {
  std::vector<uint8_t> program(count, 0x90);
  program.insert(program.end(), after.begin(), after.end());
  return program;
}

// Far above what a program of a few bytes that ends takes, even on a busy machine under the
// sanitizers; the runaway programs take it each.
const uint64_t BOUND_MS = 300;
const std::string RAN_PAST = "ran past 300 ms of processor time without ending";

class DosMachineRun : public ::testing::TestWithParam<MachineCase> {};

TEST_P(DosMachineRun, StopsAtTheInstructionAndMakesNoAccessAfterIt) {
  const MachineCase& c = GetParam();
  std::string why;
  ASSERT_TRUE(DosMachine::available(why)) << why;
  RecordingPort port;
  port.keepTrace = c.accesses != ANY_NUMBER;
  TestConsole console;
  const DosMachine::Outcome outcome = DosMachine::run(c.program, port, console, c.boundMs);
  EXPECT_EQ(outcome.ended, c.ended);
  if (c.ended) {
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.stopped, "");
  } else {
    const size_t at = outcome.stopped.rfind(" at ");
    ASSERT_NE(at, std::string::npos) << outcome.stopped;
    EXPECT_EQ(outcome.stopped.substr(0, at), c.stopped);
    const std::string place = outcome.stopped.substr(at + 4);
    bool known = false;
    for (const std::string& p : c.places)
      known |= place == p || (p.size() == 5 && place.compare(0, 5, p) == 0 && place.size() == 9);
    EXPECT_TRUE(known) << "stopped at " << place;
  }
  if (c.accesses == ANY_NUMBER) {
    EXPECT_GT(port.accessCount(), 0u);
  } else {
    EXPECT_EQ(port.accessCount(), c.accesses);
  }
  EXPECT_EQ(console.screenText, c.screen);
  EXPECT_EQ(console.stdoutText.find_first_not_of(c.prints), std::string::npos)
      << console.stdoutText.substr(0, 80);
  if (c.prints != 0) {
    EXPECT_NE(console.stdoutText, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DosMachineRun,
    ::testing::Values(
        // Ten nops and INT 20h.
        MachineCase{"EndsWithinTheBound", nops(10, {0xCD, 0x20}), BOUND_MS, true, "", {}, 0},
        // 65,278 nops: IP runs off the segment's end, onto the zero word at FFFEh and round to
        // the prefix's INT 20h, which ends the program with 0.
        MachineCase{"RunsOffTheEndOntoThePrefix",
                    nops(DosMachine::MAX_COM_BYTES, {}),
                    BOUND_MS,
                    true,
                    "",
                    {},
                    0},
        // jmp $
        MachineCase{"JumpToItself", {0xEB, 0xFE}, BOUND_MS, false, RAN_PAST, {"1000:0100"}, 0},
        // mov dx,378h; out dx,al; jmp to the out
        MachineCase{"PortLoop",
                    {0xBA, 0x78, 0x03, 0xEE, 0xEB, 0xFD},
                    BOUND_MS,
                    false,
                    RAN_PAST,
                    {"1000:0103"},
                    ANY_NUMBER},
        // mov dx,message; mov ah,9; int 21h; jmp back; message: "x$"
        MachineCase{"PrintingLoop",
                    {0xBA, 0x09, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xEB, 0xF7, 'x', '$'},
                    BOUND_MS,
                    false,
                    RAN_PAST,
                    {"1000:0100", "1000:0107"},
                    0,
                    "",
                    'x'},
        // l: mov byte [p],90h; p: nop; jmp l: each pass rewrites the code it runs.
        MachineCase{"SelfModifyingLoop",
                    {0xC6, 0x06, 0x05, 0x01, 0x90, 0x90, 0xEB, 0xF8},
                    BOUND_MS,
                    false,
                    RAN_PAST,
                    {"1000:"},
                    0},
        // mov sp,1; ret: to the word at 0001h, 0020h, into the prefix's zeros (each an add to
        // memory the code is in) and on into the program again.
        MachineCase{"WildStack", {0xBC, 0x01, 0x00, 0xC3}, BOUND_MS, false, RAN_PAST, {"1000:"}, 0},
        // jmp 0002h: into the prefix, past its INT 20h.
        MachineCase{
            "JumpIntoThePrefix", {0xE9, 0xFF, 0xFE}, BOUND_MS, false, RAN_PAST, {"1000:"}, 0},
        // jmp 0000:0000, into the interrupt vectors.
        MachineCase{"JumpIntoTheVectors",
                    {0xEA, 0x00, 0x00, 0x00, 0x00},
                    BOUND_MS,
                    false,
                    "a memory fetch outside the program's segment",
                    {"0000:0000"},
                    0},
        // mov ax,0E41h; mov bx,0007h; int 10h; int 20h: page 0, the colour not looked at.
        MachineCase{"TeletypeOnPageZero",
                    {0xB8, 0x41, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xCD, 0x20},
                    BOUND_MS,
                    true,
                    "",
                    {},
                    0,
                    "A"},
        // mov ax,0E41h; mov bx,0100h; int 10h: page 1.
        MachineCase{"TeletypeOnPageOne",
                    {0xB8, 0x41, 0x0E, 0xBB, 0x00, 0x01, 0xCD, 0x10, 0xCD, 0x20},
                    BOUND_MS,
                    false,
                    "interrupt 10h function 0Eh on display page 1, not page 0",
                    {"1000:0106"},
                    0},
        // mov dx,379h; in ax,dx
        MachineCase{"WordRead",
                    {0xBA, 0x79, 0x03, 0xED},
                    BOUND_MS,
                    false,
                    "a 16-bit port read (port 0379h)",
                    {"1000:0103"},
                    0},
        // in eax,79h
        MachineCase{"DoubleWordReadAtAnImmediatePort",
                    {0x66, 0xE5, 0x79},
                    BOUND_MS,
                    false,
                    "a 32-bit port read (port 0079h)",
                    {"1000:0100"},
                    0},
        // mov dx,378h; out dx,al; mov ax,1; out dx,ax; out dx,al; mov ax,4C00h; int 21h: the
        // byte after the word and the program's end are never reached.
        MachineCase{
            "WordWriteBetweenByteWrites",
            {0xBA, 0x78, 0x03, 0xEE, 0xB8, 0x01, 0x00, 0xEF, 0xEE, 0xB8, 0x00, 0x4C, 0xCD, 0x21},
            BOUND_MS,
            false,
            "a 16-bit port write (port 0378h)",
            {"1000:0107"},
            1},
        // jmp over a nop; mov dx,379h; in al,dx; in ax,dx; mov dx,message; mov ah,9; int 21h
        MachineCase{"WordReadAfterAJumpAndAByteRead",
                    {0xEB, 0x01, 0x90, 0xBA, 0x79, 0x03, 0xEC, 0xED, 0xBA, 0x00, 0x01, 0xB4, 0x09,
                     0xCD, 0x21},
                    BOUND_MS,
                    false,
                    "a 16-bit port read (port 0379h)",
                    {"1000:0107"},
                    1},
        // mov bl,1; jmp to the next line, then in one block: div bl; mov bl,0; mov dx,379h;
        // in ax,dx. The block's instructions before the word read are not run again to find
        // it: the divide by the BL the block left would fault.
        MachineCase{"WordReadAfterADivide",
                    {0xB3, 0x01, 0xEB, 0x00, 0xF6, 0xF3, 0xB3, 0x00, 0xBA, 0x79, 0x03, 0xED},
                    BOUND_MS,
                    false,
                    "a 16-bit port read (port 0379h)",
                    {"1000:010B"},
                    0},
        // Thirty nops; mov dx,378h; three byte writes, then a word's.
        MachineCase{"WordWriteDeepInALine",
                    nops(30, {0xBA, 0x78, 0x03, 0xEE, 0xEE, 0xEE, 0xEF}),
                    BOUND_MS,
                    false,
                    "a 16-bit port write (port 0378h)",
                    {"1000:0124"},
                    3}),
    CaseName());

#ifdef QUAVEX_COM_PATH
// QUAVEX.COM itself on the PC answering as each processor does: on the 8088 or 8086 and on the
// 286 it says it needs a 386 and ends with code 2 before it touches a port; on the 386 it runs
// (here with no device: the recording port reads FFh everywhere).
struct ProcessorCase {
  const char* name;
  DosMachine::Processor processor;
  uint8_t exitCode;
  std::string stdoutText;
  bool accessesPorts;
};

class QuavexComOn : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(QuavexComOn, RunsOnlyOnA386OrLater) {
  const ProcessorCase& c = GetParam();
  std::vector<uint8_t> image;
  std::string why;
  ASSERT_TRUE(DosMachine::loadComFile(QUAVEX_COM_PATH, image, why)) << why;
  ASSERT_TRUE(DosMachine::available(why)) << why;
  RecordingPort port;
  TestConsole console;
  const DosMachine::Outcome outcome = DosMachine::run(
      image, port, console, DosMachine::RUNAWAY_BOUND_MS, nullptr, nullptr, c.processor);
  EXPECT_EQ(outcome.stopped, "");
  EXPECT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, c.exitCode);
  EXPECT_EQ(console.stdoutText, c.stdoutText);
  EXPECT_EQ(port.accessCount() > 0, c.accessesPorts);
}

const char* const NEEDS_386 = "QUAVEX.COM needs a 386 or later processor.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Processors, QuavexComOn,
    ::testing::Values(ProcessorCase{"I8086", DosMachine::Processor::I8086, 2, NEEDS_386, false},
                      ProcessorCase{"I286", DosMachine::Processor::I286, 2, NEEDS_386, false},
                      ProcessorCase{"I386", DosMachine::Processor::I386, 0,
                                    "\r\nKestrane Quavex Demonstration Program.\r\nFM synthesis, "
                                    "PCM playback and PCM recording on the parallel port.\r\n"
                                    "Quavex not detected!\r\n",
                                    true}),
    CaseName());
#endif

}  // namespace
