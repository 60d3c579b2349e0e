#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How long quavex-sim --wav takes over an hour's key wait (an hour of silence, 346 MB), against
# dd writing the same number of bytes to the same folder, in one sitting, round by round.
#   bench/silent_wav.sh BUILD [ROUNDS] [DIR]
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD [ROUNDS] [DIR]}")
rounds=${2:-5}
work=$(mktemp -d "${3:-${TMPDIR:-/tmp}}/quavex-silence.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The wall time of a command, in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

setsid "$build/quavex-sim" --key-delay-ms 3600000 --wav "$work/run.wav" </dev/null >/dev/null 2>&1
bytes=$(stat -c %s "$work/run.wav")
printf '%-6s %10s %10s %8s\n' round wav dd "wav/dd"
ratios=()
for ((round = 1; round <= rounds; round++)); do
  wav=$(seconds setsid "$build/quavex-sim" --key-delay-ms 3600000 --wav "$work/run.wav")
  dd=$(seconds dd if=/dev/zero of="$work/dd.bin" bs=1M count="$((bytes / 1048576))" status=none)
  ratio=$(awk -v a="$wav" -v b="$dd" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  printf '%-6s %10s %10s %8s\n' "$round" "$wav" "$dd" "$ratio"
  rm -f "$work/run.wav" "$work/dd.bin"
done
printf 'median wav/dd: %s (%s bytes)\n' \
  "$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")" "$bytes"
