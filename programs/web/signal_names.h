// SPDX-License-Identifier: GPL-2.0-or-later
// For the report's writer in the module: the name of the signal that stopped a run is glibc's
// sigabbrev_np, which the module's C library lacks. No signal stops a run in the page, so its
// report never names one.
#pragma once
#include <signal.h>

inline const char* sigabbrev_np(int) {
  return "";
}
