#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The whole default run of quavex-sim with the built-in program and with QUAVEX.COM on the
# emulated PC, taken in turns in one sitting: the median wall time of each, the DOS program's as
# a multiple of the built-in program's, and each in times real time (the run's device time over
# the wall time). With --instructions, the host instructions of one run of each under callgrind
# as well, and their ratio.
#   bench/dos_program_speed.sh BUILD-DIR [ROUNDS] [--instructions]
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD-DIR [ROUNDS] [--instructions]}")
rounds=${2:-9}
instructions=${3:-}
sim=$build/quavex-sim
com=$build/QUAVEX.COM
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME [OPTION]...: one run; its wall time in seconds, appended to NAME.times.
run() {
  local name=$1
  shift
  local start end
  start=$(date +%s%N)
  if ! "$sim" "$@" </dev/null >/dev/null 2>"$work/$name.err"; then
    echo "$name: quavex-sim failed: $(tail -1 "$work/$name.err")" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $((end - start)) >>"$work/$name.times"
}

for ((round = 0; round < rounds; round++)); do
  run built-in
  run dos --dos-program "$com"
done

median_s() {
  sort -n "$work/$1.times" | sed -n "$(((rounds + 1) / 2))p" | awk '{ print $1 / 1e9 }'
}
device_s=$(sed -En 's/.*device time ([0-9.]+) s.*/\1/p' "$work/built-in.err")
dos_device_s=$(sed -En 's/.*device time ([0-9.]+) s.*/\1/p' "$work/dos.err")
if [ "$device_s" != "$dos_device_s" ]; then
  echo "the two runs differ: device time $device_s s against $dos_device_s s" >&2
  exit 1
fi
native=$(median_s built-in)
dos=$(median_s dos)
printf '%-10s %10s %12s\n' program "wall (s)" "real time"
printf '%-10s %10.4f %11.1fx\n' built-in "$native" "$(awk -v d="$device_s" -v w="$native" 'BEGIN { print d / w }')"
printf '%-10s %10.4f %11.1fx\n' QUAVEX.COM "$dos" "$(awk -v d="$device_s" -v w="$dos" 'BEGIN { print d / w }')"
printf 'QUAVEX.COM / built-in, wall time: %.2f (median of %d runs each, device time %s s)\n' \
  "$(awk -v a="$dos" -v b="$native" 'BEGIN { print a / b }')" "$rounds" "$device_s"

if [ "$instructions" = --instructions ]; then
  # Instructions of the process and its threads, the emulator's included.
  count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$sim" "$@" </dev/null \
      >/dev/null 2>/dev/null
    sed -En 's/^summary: ([0-9]+).*/\1/p' "$work/cg.out"
  }
  native_i=$(count)
  # Under callgrind the DOS run takes many times its processor time: more than the runaway bound.
  dos_i=$(count --dos-program "$com" --dos-time-limit-s 1000)
  printf 'instructions: built-in %d, QUAVEX.COM %d, ratio %.2f\n' "$native_i" "$dos_i" \
    "$(awk -v a="$dos_i" -v b="$native_i" 'BEGIN { print a / b }')"
fi
