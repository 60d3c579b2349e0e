#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Who may include what. The program core (app/, link/, demos/) includes only itself, the
# interfaces it asks of its host (core/) and the protocol's facts (protocol/), never a host.
# The software device and the hosts meet the program only at its entry (app/demo_program.h)
# and at the protocol's facts, never at the link's insides (link/device_link.h) or the demos;
# the device's rooms include nothing of the program at all, and the device and its bus nothing
# of the rooms built on them (sound, traces).
set -u
root=$(dirname "$0")/..
. "$(dirname "$0")/support/checks.sh"
includes() { grep -Hn '^#include "' "$@" 2>/dev/null; }
sources() { for dir in "$@"; do echo "$root/$dir"/*.h "$root/$dir"/*.cpp; done; }

# shellcheck disable=SC2046 # the file names are words
while IFS= read -r line; do
  fail "the program core reaches outside itself: $line"
done < <(includes $(sources app link demos core protocol) |
  grep -vE '"(app|link|demos|core|protocol)/')
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "the interfaces or the protocol's facts reach into the program: $line"
done < <(includes $(sources core protocol) | grep -vE '"(core|protocol)/')
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "the device reaches into the program: $line"
done < <(includes $(sources device sound traces host_timing) |
  grep -E '"(app|demos|platform|programs|outputs)/|"link/device_link\.h"')
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "the device or its bus reaches up into what is built on it: $line"
done < <(includes $(sources device host_timing) | grep -E '"(sound|traces)/')
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "a host reaches into the link or the demos: $line"
done < <(includes $(sources run platform/posix platform/linux platform/dos outputs programs/quavex-sim \
  programs/quavex-demo programs/quavex-com programs/web dos_machine) |
  grep -E '"demos/|"link/device_link\.h"')
end_checks "the core includes no host; the device and the hosts include only the program's entry and the protocol's facts"
