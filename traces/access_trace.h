// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "port_access/port_access.h"

// The trace's line for a run into the buffer, which holds MAX_TRACE_LINE_BYTES: "out 37A 0F\n",
// or "in 378 FF *65536\n" for a folded run; returns its length.
constexpr size_t MAX_TRACE_LINE_BYTES = 48;
size_t formatTraceLine(const AccessRun& run, char* line);
