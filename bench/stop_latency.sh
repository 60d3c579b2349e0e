#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How soon quavex-sim ends after a stop signal, wherever the signal lands: the wall time from
# the signal to the process's end, over several runs of each place, next to the floor of the
# same measure on `sleep` (a process that only dies) in the same sitting. The target: every
# place under 200 ms. An output whose reader takes nothing is given up 50 ms after the signal.
# Only key-wait-hour-over-old-file replaces the last run's files, as a rerun into the same names
# does: the time the kernel takes to free what it replaces is in its figure.
#   bench/stop_latency.sh BUILD-DIR [RUNS]
set -u
build=$1
runs=${2:-10}
sim=$(realpath "$build/quavex-sim")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf '\xeb\xfe' >loop.com
printf '\xba\x79\x03\xec\xeb\xfd' >portloop.com

# latency DELAY-S COMMAND...: ms from SIGTERM to the end of the command, started DELAY-S before,
# with its standard output to $out (/dev/null, or a FIFO whose reader reads nothing).
out=/dev/null
latency() {
  local delay=$1
  shift
  "$@" </dev/null >"$out" 2>/dev/null &
  local pid=$!
  sleep "$delay"
  local start
  start=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  echo $((($(date +%s%N) - start) / 1000))
}

measure() {
  local name=$1
  shift
  local values=()
  for _ in $(seq "$runs"); do
    rm -f fifo in.fifo
    # Each run writes new files: replacing the last run's (an hour's WAV is 100 MB and more) adds
    # the file system's freeing of the old one, which over-old-file measures apart.
    [ "$name" = key-wait-hour-over-old-file ] || rm -f out.*
    out=/dev/null
    case $name in
      output-fifo) mkfifo fifo ;;
      # A reader that holds the FIFO and takes nothing, as `| sleep 30` does.
      blocked-*) mkfifo fifo; (exec 3<fifo; sleep 30) & ;;&
      blocked-stdout | blocked-wav-stdout) out=fifo ;;
      stalled-input) mkfifo in.fifo; (printf 'RIFF\377\377\377\377WAVEfmt \020\0\0\0\001\0\001\0\100\037\0\0\100\037\0\0\001\0\010\0data\377\377\377\377'; head -c 8000 /dev/zero; sleep 30) >in.fifo & ;;
    esac
    values+=("$(latency "$@")")
    case $name in stalled-input | blocked-*) kill %1 2>/dev/null ;; esac
  done
  sorted=$(printf '%s\n' "${values[@]}" | sort -n)
  median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
  max=$(tail -1 <<<"$sorted")
  [ "$name" = floor ] && floor_median=$median
  printf '%-28s median %6.1f ms  max %6.1f ms  (%s runs)  max %5.1f times the floor\n' "$name" \
    "$(awk -v v="$median" 'BEGIN { print v / 1000 }')" "$(awk -v v="$max" 'BEGIN { print v / 1000 }')" \
    "$runs" "$(awk -v v="$max" -v f="$floor_median" 'BEGIN { print v / f }')"
}

measure floor 0.3 sleep 100
measure key-wait-hour 0.5 "$sim" --key-delay-ms 3600000 --wav out.wav
measure key-wait-hour-over-old-file 0.5 "$sim" --key-delay-ms 3600000 --wav out.wav
measure output-fifo 0.3 "$sim" --wav fifo
measure stalled-input 0.5 "$sim" --record-from in.fifo --wav out.wav
measure dos-loop 0.3 "$sim" --dos-program loop.com
measure dos-port-loop 0.3 "$sim" --dos-program portloop.com
measure mid-run-trace 0.05 "$sim" --trace out.txt --vcd out.vcd --wav out.wav
measure blocked-fifo 0.5 "$sim" --trace fifo --vcd out.vcd --wav out.wav --report out.json
measure blocked-stdout 0.5 "$sim" --trace - --vcd out.vcd --wav out.wav --report out.json
measure blocked-wav-stdout 0.5 "$sim" --wav - --trace out.txt --report out.json
