#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a register access costs a program through quavex-sim --ppdev, in one sitting: a status
# read through ppdev's ioctl in microseconds, by quavex-sim's stand-in and by umockdev's (its
# ioctls answered by a handler in umockdev's test bed); and quavex-demo's whole run, through the
# real libieee1284, on quavex-sim --ppdev and on the same stand-in with its own device in the
# program's process (the floor: no other process in the way), as a multiple of it. Medians of
# ROUNDS (default 3): on a busy machine a round that waits for a processor costs many times
# the others.
#   bench/ppdev_speed.sh BUILD-DIR [ROUNDS]
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD-DIR [ROUNDS]}")
rounds=${2:-3}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config's flags are words
gcc -O2 -o "$work/status_reads" "$here/ppdev/status_reads.c" $(pkg-config --cflags --libs umockdev-1.0)
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for _ in $(seq "$rounds"); do
  "$build/quavex-sim" --ppdev -- "$work/status_reads" 200000 2>/dev/null >>"$work/standin.us"
  umockdev-wrapper "$work/status_reads" 20000 umockdev >>"$work/umockdev.us"
done
standin=$(median "$work/standin.us")
umockdev=$(median "$work/umockdev.us")
# calc FORMAT EXPRESSION: the expression's value, as printf's FORMAT shows it.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
echo "status read: quavex-sim --ppdev $standin us, umockdev $umockdev us" \
  "($(calc %.0f "$umockdev / $standin") times as long)"

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" </dev/null >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000))"
}
for _ in $(seq "$rounds"); do
  seconds env LD_PRELOAD="$build/libquavex-ppdev.so" QUAVEX_KERNEL_PORTS=parport0:378 \
    QUAVEX_DEVICE_AT=378 "$build/quavex-demo" >>"$work/floor.ms"
  seconds "$build/quavex-sim" --ppdev -- "$build/quavex-demo" >>"$work/ppdev.ms"
done
floor=$(median "$work/floor.ms")
ppdev=$(median "$work/ppdev.ms")
echo "quavex-demo's whole run (7.29 million accesses, 7.82 s of device time): in-process stand-in" \
  "${floor} ms, quavex-sim --ppdev ${ppdev} ms ($(calc %.1f "$ppdev / $floor") times the floor;" \
  "$(calc %.2f "$ppdev * 1000 / 7285721") us an access, $(calc %.2f "7817.8 / $ppdev") times real time)"
