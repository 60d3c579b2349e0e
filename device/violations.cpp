// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/violations.h"

// Gives each violation kind a fixed English phrase. The phrases are string literals, so the
// pointer stays valid for the whole run and the caller must not free it. The switch has no
// default, which lets a compiler with switch warnings point out a kind that was added to the enum
// but has no phrase here.
const char* violationName(ViolationKind kind) {
  switch (kind) {
    case ViolationKind::UnknownControlValue:
      return "control value that is no line state";
    case ViolationKind::ControlHighBitsSet:
      return "control bits 4 to 7 set";
    case ViolationKind::StrobeWhileBusy:
      return "strobe while busy";
    case ViolationKind::UnknownCommand:
      return "unknown command byte";
    case ViolationKind::StartWithoutRunCommand:
      return "start parameter without a play or record command";
    case ViolationKind::RunCommandWithoutStart:
      return "play or record command not followed by the start parameter";
    case ViolationKind::CommandDuringRun:
      return "command other than stop during a run";
    case ViolationKind::SampleOutsideRun:
      return "sample byte outside a playback run";
    case ViolationKind::SampleBeyondBlock:
      return "sample byte beyond a block without a ready report";
    case ViolationKind::SampleFifoOverrun:
      return "sample byte sent with the FIFO full";
    case ViolationKind::RecordReadWithNothingCaptured:
      return "recorded sample read before it was captured";
    case ViolationKind::ReplyReadWithNoneReady:
      return "reply read when none is ready";
    case ViolationKind::ResetWithoutDataFF:
      return "reset without FFh on the data lines";
    case ViolationKind::WriteToStatusRegister:
      return "write to the status register";
    case ViolationKind::PlaybackUnderrun:
      return "playback FIFO empty at a sample tick";
    case ViolationKind::RecordOverrun:
      return "recording FIFO full at a sample tick";
    // The count of the kinds, not a kind itself; it is listed only to keep the switch complete.
    case ViolationKind::KindCount:
      break;
  }
  // Also reached by a number cast to the enum that matches no kind, so the result is never null.
  return "?";
}
