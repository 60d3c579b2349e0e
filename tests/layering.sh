#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Who may include what: the software device and the hosts meet the program only at its
# entry (app/demo_program.h) and at the protocol's facts (link/protocol.h, link/port_lines.h),
# never at the link's insides (link/device_link.h) or the demos; and the device includes nothing
# of the program at all.
set -u
root=$(dirname "$0")/..
. "$(dirname "$0")/support/checks.sh"
includes() { grep -Hn '^#include "' "$@" 2>/dev/null; }

while IFS= read -r line; do
  fail "the device reaches into the program: $line"
done < <(includes "$root"/device/*.h "$root"/device/*.cpp | grep -E '"(app|demos)/|"link/device_link\.h"')
while IFS= read -r line; do
  fail "a host reaches into the link or the demos: $line"
done < <(includes "$root"/platform/*/*.h "$root"/platform/*/*.cpp "$root"/tools/*.h "$root"/tools/*.cpp \
  "$root"/dos_machine/*.h "$root"/dos_machine/*.cpp | grep -E '"demos/|"link/device_link\.h"')
end_checks "the device and the hosts include only the program's entry and the protocol's facts"
