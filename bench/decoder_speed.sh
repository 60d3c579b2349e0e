#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How long sigrok-cli takes to decode a whole run's capture with the Quavex decoder, against the
# stock parallel decoder (clocked on STROBE) and against reading the capture with no decoder, in
# one sitting, at several sample rates. Each row's capture decodes right (the last column says
# so): a slow PC's timing (quavex-sim --host-timing slow-pc) at every rate, and a DOS PC's at the
# rates that resolve its accesses.
#   bench/decoder_speed.sh BUILD [ROUNDS]
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD [ROUNDS]}")
rounds=${2:-3}
decoders=$(realpath "$(dirname "$0")/../decoders")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for host in slow-pc dos-pc; do
  (cd "$work" && "$build/quavex-sim" --host-timing "$host" --vcd "$host.vcd" --wav /dev/null \
    </dev/null >/dev/null 2>&1)
done

# The median of the rounds' wall times of a command, in seconds.
median() {
  local times=()
  for ((round = 0; round < rounds; round++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true  # the stock decoder aborts at the end of input (Debian 0.7.2)
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}

quavex() {
  SIGROKDECODE_DIR="$decoders" sigrok-cli -i "$1" -P quavex -A quavex=transactions:runs:warnings
}

parallel_mapping="clk=STROBE"
for bit in 0 1 2 3 4 5 6 7; do parallel_mapping+=":d$bit=D$bit"; done
printf '%-8s %-8s %10s %10s %10s %8s %8s  %s\n' host rate none parallel quavex "q/par" "q/none" \
  "decoded"
for row in slow-pc:1 slow-pc:2 slow-pc:8 slow-pc:25 dos-pc:8 dos-pc:25; do
  host=${row%:*} rate=${row#*:}
  capture="$work/$host-$rate.sr"
  sigrok-cli -I "vcd:downsample=$((1000 / rate))" -i "$work/$host.vcd" -o "$capture"
  # Right: the whole run's three runs decoded, and no warning.
  decoded=$(quavex "$capture" | awk '/run: .* bytes in/ { runs++ } /quavex-1: [a-z]|Sampled/ { bad++ }
    END { print (runs == 3 && bad == 0) ? "right" : "WRONG" }')
  none=$(median sigrok-cli -i "$capture" -O null)
  parallel=$(median sigrok-cli -i "$capture" -P "parallel:$parallel_mapping" -A parallel)
  quavex=$(median quavex "$capture")
  printf '%-8s %-8s %10.2f %10.2f %10.2f %8.2f %8.2f  %s\n' "$host" "${rate}MHz" "$none" \
    "$parallel" "$quavex" "$(awk -v a="$quavex" -v b="$parallel" 'BEGIN { print a / b }')" \
    "$(awk -v a="$quavex" -v b="$none" 'BEGIN { print a / b }')" "$decoded"
done
