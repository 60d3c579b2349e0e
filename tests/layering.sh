#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Who may include what. The program core (app/, link/, demos/) includes only itself, the
# interfaces it asks of its host (core/) and the protocol's facts (protocol/), never a host.
# The software device and the hosts meet the program only at its entry (app/demo_program.h)
# and at the protocol's facts, never at the link's insides (link/device_link.h) or the demos;
# the device's rooms include nothing of the program at all, and the device and its bus nothing
# of the rooms built on them (sound, traces). The traces, the Linux host and the real port's
# recorder see accesses through port_access/ only, never the software device. Each program's
# folder (programs/NAME/) is its own: nothing outside it includes it, and the hosts (platform/)
# and the outputs library include no program at all.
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
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "the traces or a real port reach the software device: $line"
done < <(includes $(sources traces port_access platform/linux programs/quavex-demo) |
  grep -E '"(device|sound|run)/')
# shellcheck disable=SC2046
while IFS= read -r line; do
  fail "a host or the outputs library reaches into a program: $line"
done < <(includes $(sources platform/posix platform/linux platform/dos outputs) |
  grep -E '"programs/')
# Every source file in the tree, by the folder it is in.
all_sources() {
  find "$root" -mindepth 1 \( -name 'build*' -o -name '.*' -o -name node_modules \) -prune -o \
    -type f \( -name '*.h' -o -name '*.cpp' \) -print
}
while IFS= read -r file; do
  own=$(realpath --relative-to="$root" "$file")
  own=${own#programs/}
  own=programs/${own%%/*}/
  while IFS= read -r line; do
    fail "another folder includes a program's own: $line"
  done < <(includes "$file" | grep -E '"programs/' | grep -vF "\"$own")
done < <(all_sources)
end_checks "the core includes no host; the device and the hosts include only the program's entry and the protocol's facts; traces and real ports see accesses only; no program's folder is included from outside it"
