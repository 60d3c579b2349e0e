#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Whole runs access for access: the trace of each run below is the one kept in
# tests/reference/, made when the program's traffic was checked against the protocol piece by
# piece. A change in any access (a line state written once instead of twice, a poll one read
# longer) shows here with the first lines that differ. After a change that is meant, remake
# them with --remake.
set -u
sim=$1
remake=${2:-}
references=$(dirname "$0")/reference
. "$(dirname "$0")/support/checks.sh"
while IFS='|' read -r name options; do
  reference="$references/$name.trace.xz"
  # shellcheck disable=SC2086 # the options are words
  if [ "$remake" = --remake ]; then
    setsid "$sim" $options --trace - </dev/null 2>/dev/null | xz -9e >"$reference"
    continue
  fi
  # shellcheck disable=SC2086
  if ! cmp -s <(setsid "$sim" $options --trace - </dev/null 2>/dev/null) <(xz -dc "$reference"); then
    fail "$name (quavex-sim $options): the trace differs from $reference:"
    # shellcheck disable=SC2086
    diff <(xz -dc "$reference") <(setsid "$sim" $options --trace - </dev/null 2>/dev/null) | head -8
  fi
done <<'RUNS'
whole-run|
busy-stuck-from-40|--busy-stuck-from 40
no-device|--no-device
RUNS
end_checks "each run's trace is its reference, access for access"
