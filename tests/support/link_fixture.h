// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "link/device_link.h"
#include "tests/support/recording_port.h"
#include "tests/support/test_console.h"
#include "tests/support/traffic.h"

// A link at 378h over a recording port.
class LinkTest : public ::testing::Test {
 protected:
  RecordingPort port;
  TestConsole console;
  DeviceLink link{port, console};
};
