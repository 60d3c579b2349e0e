#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What quavex-demo's outputs add to each port access: whole runs through the real libieee1284 on
# the kernel stand-in (the tests' ppdev_standin, with the software device behind it), without
# outputs (the floor: the accesses as a plain run makes them) and with each of --trace, --vcd and
# --report and all three, the rounds interleaved in one sitting. Per kind: the median wall time,
# its ratio to the floor, and the nanoseconds added per access.
#   bench/demo_outputs_cost.sh BUILD-DIR [ROUNDS]   (STANDIN=PATH: the stand-in of an older build)
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD-DIR [ROUNDS]}")
rounds=${2:-5}
demo=$build/quavex-demo
standin=${STANDIN:-$build/libquavex-ppdev.so}
[ -x "$demo" ] && [ -e "$standin" ] || { echo "$0: build quavex-demo and the tests first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kinds=(none trace vcd report all)
optionsOf() {
  case $1 in
    none) ;;
    trace) echo --trace "$work/t" ;;
    vcd) echo --vcd "$work/v" ;;
    report) echo --report "$work/r" ;;
    all) echo --trace "$work/t" --vcd "$work/v" --report "$work/r" ;;
  esac
}
# One run's wall time in nanoseconds.
runOnce() {
  local start end
  start=$(date +%s%N)
  # shellcheck disable=SC2046
  LD_PRELOAD=$standin QUAVEX_KERNEL_PORTS=parport0:378 QUAVEX_DEVICE_AT=378 \
    "$demo" $(optionsOf "$1") </dev/null >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

declare -A times
for ((round = 0; round < rounds; round++)); do
  for kind in "${kinds[@]}"; do times[$kind]+="$(runOnce "$kind") "; done
done
accesses=$(LD_PRELOAD=$standin QUAVEX_KERNEL_PORTS=parport0:378 QUAVEX_DEVICE_AT=378 \
  "$demo" --report - </dev/null 2>/dev/null | sed -n 's/.*"port_accesses": \([0-9]*\).*/\1/p')
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n "$(((rounds + 1) / 2))p"; }
floor=$(median "${times[none]}")
printf '%s port accesses a run, %s rounds\n' "$accesses" "$rounds"
printf '%-8s %10s %8s %16s %16s\n' outputs "median s" ratio "ns per access" "ns added"
for kind in "${kinds[@]}"; do
  t=$(median "${times[$kind]}")
  awk -v k="$kind" -v t="$t" -v f="$floor" -v n="$accesses" 'BEGIN {
    printf "%-8s %10.3f %8.2f %16.1f %16.1f\n", k, t / 1e9, t / f, t / n, (t - f) / n }'
done
