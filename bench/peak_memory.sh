#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Peak memory of quavex-sim with --wav: a normal run, a recording taken from a one-hour sound
# file, and an hour-long wait for the key. Neither length may cost memory: the last two are
# reported as ratios to the first, measured in the same sitting. Needs GNU time (Debian: time).
#   bench/peak_memory.sh [build/quavex-sim]
set -eu
sim=${1:-build/quavex-sim}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak_kb() {
  /usr/bin/time -f %M -o "$work/peak" setsid "$sim" "$@" </dev/null >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  cat "$work/peak"
}

# The one-hour input: the program's own output for an hour-long key wait (48 kHz, 16-bit).
setsid "$sim" --key-delay-ms 3600000 --wav "$work/hour.wav" </dev/null >/dev/null 2>&1

normal=$(peak_kb --wav "$work/out.wav")
from_hour_file=$(peak_kb --wav "$work/out.wav" --record-from "$work/hour.wav")
hour_key_wait=$(peak_kb --wav "$work/out.wav" --key-delay-ms 3600000)
awk -v n="$normal" -v f="$from_hour_file" -v k="$hour_key_wait" 'BEGIN {
  printf "normal run with --wav:          %6.1f MB\n", n / 1024
  printf "recording from a one-hour file: %6.1f MB  (%.2fx the normal run; at most 1.5x)\n", f / 1024, f / n
  printf "one-hour key wait:              %6.1f MB  (%.2fx the normal run; at most 1.5x)\n", k / 1024, k / n
  exit (f > 1.5 * n || k > 1.5 * n) }'
