// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stdint.h>

// Ways a program can drive the Quavex's port wrongly. The device counts every one.
enum class ViolationKind : uint8_t {
  UnknownControlValue,     // a control value that is not one of the device's line states
  ControlHighBitsSet,      // bits 4 to 7 set in a control write
  StrobeWhileBusy,         // command or FM strobe while the busy bit is up: the byte is lost
  UnknownCommand,          // a command byte the device does not know
  StartWithoutRunCommand,  // START_PARAM not preceded by CMD_PLAY or CMD_RECORD
  RunCommandWithoutStart,  // CMD_PLAY or CMD_RECORD followed by something else
  CommandDuringRun,        // a command other than CMD_STOP while a run is going
  SampleOutsideRun,        // a sample byte strobed with no playback run going
  SampleBeyondBlock,       // a sample byte sent or read beyond a block without a ready report
  SampleFifoOverrun,       // a sample byte sent with the device's FIFO full
  RecordReadWithNothingCaptured,  // a recorded sample read before it was captured
  ReplyReadWithNoneReady,         // a reply nibble read when no reply byte is ready
  ResetWithoutDataFF,             // the reset state entered without FFh on the data lines
  WriteToStatusRegister,          // the status register is read-only
  // The host too late for the sample clock: it did not keep the FIFO fed, or emptied, in time.
  PlaybackUnderrun,  // the clock found nothing to play: the DAC held its last value
  RecordOverrun,     // the clock found the FIFO full: the captured sample is lost
  KindCount
};

const char* violationName(ViolationKind kind);

struct Violation {
  uint64_t accessNumber;  // 1 for the run's first port access
  uint64_t timeNs;        // the device time of that access
  ViolationKind kind;
  uint8_t value;  // the byte concerned, where there is one
};
