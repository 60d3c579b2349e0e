#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How long sigrok-cli takes to decode a whole run's capture with the Quavex decoder, against the
# stock parallel decoder (clocked on STROBE), against a decoder with the Quavex decoder's 17
# channels that waits as the stock one does and decodes nothing (bench/decoders/wait_only: the
# least any decoder with these channels costs, since libsigrokdecode 0.5 looks at every mapped
# channel of every sample) and against reading the capture with no decoder, in one sitting, at
# several sample rates. Each row's capture decodes right (the last column says
# so): a slow PC's timing (quavex-sim --host-timing slow-pc) at every rate, and a DOS PC's at the
# rates that resolve its accesses. The last line gives the decoder's time over the stock decoder's
# at 2, 8 and 25 MHz on the same capture (the slow PC's), the figures its target holds to (2.0).
#   bench/decoder_speed.sh BUILD [ROUNDS]   (ROUNDS: 5 unless given; each figure a median)
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD [ROUNDS]}")
rounds=${2:-5}
decoders=$(realpath "$(dirname "$0")/../decoders")
floor_decoders=$(realpath "$(dirname "$0")/decoders")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for host in slow-pc dos-pc; do
  (cd "$work" && "$build/quavex-sim" --host-timing "$host" --vcd "$host.vcd" --wav /dev/null \
    </dev/null >/dev/null 2>&1)
done

# Wall time of a command, in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true  # the stock decoder aborts at the end of input (Debian 0.7.2)
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# The median of a list of numbers.
median() {
  printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

quavex() {
  SIGROKDECODE_DIR="$decoders" sigrok-cli -i "$1" -P quavex -A quavex=transactions:runs:warnings
}

wait_only() {
  SIGROKDECODE_DIR="$floor_decoders" sigrok-cli -i "$1" -P wait_only
}

parallel_mapping="clk=STROBE"
for bit in 0 1 2 3 4 5 6 7; do parallel_mapping+=":d$bit=D$bit"; done
declare -A target=()
printf '%-8s %-6s %6s %9s %9s %7s %7s %7s %7s  %s\n' host rate none parallel wait-only quavex \
  "q/par" "w/par" "q/w" "decoded"
for row in slow-pc:1 slow-pc:2 slow-pc:8 slow-pc:25 dos-pc:8 dos-pc:25; do
  host=${row%:*} rate=${row#*:}
  capture="$work/$host-$rate.sr"
  sigrok-cli -I "vcd:downsample=$((1000 / rate))" -i "$work/$host.vcd" -o "$capture"
  # Right: the whole run's three runs decoded, and no warning.
  decoded=$(quavex "$capture" | awk '/run: .* bytes in/ { runs++ } /quavex-1: [a-z]|Sampled/ { bad++ }
    END { print (runs == 3 && bad == 0) ? "right" : "WRONG" }')
  # The four take turns in each round, so that a busy moment of the machine falls on all.
  nones=() parallels=() floors=() quavexes=()
  for ((round = 0; round < rounds; round++)); do
    nones+=("$(seconds sigrok-cli -i "$capture" -O null)")
    parallels+=("$(seconds sigrok-cli -i "$capture" -P "parallel:$parallel_mapping" -A parallel)")
    floors+=("$(seconds wait_only "$capture")")
    quavexes+=("$(seconds quavex "$capture")")
  done
  none=$(median "${nones[@]}") parallel=$(median "${parallels[@]}")
  floor=$(median "${floors[@]}") quavex=$(median "${quavexes[@]}")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
  printf '%-8s %-6s %6.2f %9.2f %9.2f %7.2f %7.2f %7.2f %7.2f  %s\n' "$host" "${rate}MHz" "$none" \
    "$parallel" "$floor" "$quavex" "$(ratio "$quavex" "$parallel")" "$(ratio "$floor" "$parallel")" \
    "$(ratio "$quavex" "$floor")" "$decoded"
  if [[ $host == slow-pc && $rate != 1 ]]; then target[$rate]=$(ratio "$quavex" "$parallel"); fi
done
printf 'quavex / parallel on the slow PC'"'"'s capture: %.2f at 2 MHz, %.2f at 8 MHz, %.2f at 25 MHz (target: 2.0 or less)\n' \
  "${target[2]}" "${target[8]}" "${target[25]}"
