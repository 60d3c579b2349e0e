#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# quavex-sim --ppdev with a process killed at each place a run can be: a process of the command
# inside its access (before quavex-sim has taken the request, or while quavex-sim serves it) or
# between two accesses, and quavex-sim itself at the same places. A dead command ends the run
# as any end of the command does (its status, the closing line, the report, the outputs whole),
# and a second command on the same port after it has the port as a first one would; a dead
# quavex-sim makes the command's accesses fail as on a lost port (ENODEV), and none hangs.
# Each place is reached by waiting for its state, never for a time.
set -u
sim=$1
here=$(dirname "$0")
client=$here/ppdev/ppdev_client.py
user=$here/ppdev/port_user.py
work=$(mktemp -d)
runs=()
listings=()
# Each run is a process group of its own (setsid): what is left of one is ended, and so is a
# listing that a killed quavex-sim left when a failed check left it too.
cleanup() {
  local run
  for run in "${runs[@]}"; do kill -KILL -- -"$run" 2>/dev/null; done
  rm -rf "$work" "${listings[@]}"
}
trap cleanup EXIT
. "$here/support/checks.sh"

plain='control 04 negotiation refused id 5A version 0110 fm written block taken '

# call_of PID: the system call PID is in ("running" when none; empty once it has ended).
call_of() { cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null; }
in_call() { local pid=$1 call; shift; call=$(call_of "$pid"); for want; do [ "$call" = "$want" ] && return 0; done; return 1; }
stopped() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = T ]; }
has_line() { grep -q "$2" "$1" 2>/dev/null; }
ended() { [ "$(grep -c '^lost ' "$1" 2>/dev/null)" = "$2" ]; }
ready() { [ "$(grep -c '^ready ' "$1" 2>/dev/null)" = "$2" ]; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# await WHAT TEST...: waits until TEST holds. Not never: the bound sits far above what a loaded
# sanitizer build takes.
await() {
  local what=$1
  shift
  for _ in $(seq 6000); do
    "$@" && return 0
    sleep 0.01
  done
  fail "$name: never $what"
  return 1
}
readonly FUTEX=202 POLL=7 WRITE=1 PAUSE=34
processes=1

# kill_at NAME PLACE VICTIM COMMAND...: runs COMMAND on quavex-sim --ppdev, with a WAV, a trace
# and a report, and kills VICTIM (command: the first process that said "ready"; sim: quavex-sim)
# at PLACE:
#   access   inside an access that quavex-sim has not taken (quavex-sim stopped meanwhile)
#   serving  inside an access that quavex-sim is serving (writing its trace line into a FIFO
#            that no one reads yet)
#   between  between two accesses (the process waits for SIGUSR1)
# With $processes processes on the port (default 1), each is at PLACE first. Sets code to
# quavex-sim's exit status, victim to the killed process's id and listing to the port's
# folder; fails when the run hung.
kill_at() {
  name=$1
  code=none
  local place=$2 who=$3 trace=$work/$1.trace
  shift 3
  if [ "$place" = serving ]; then
    trace=$work/$name.fifo
    mkfifo "$trace"
    exec 3<>"$trace"  # a reader that reads nothing, yet
  fi
  setsid "$sim" --report "$work/$name.json" --wav "$work/$name.wav" --trace "$trace" --ppdev \
    -- "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" 3<&- &
  local run=$!
  runs+=("$run")
  await "$processes processes ready" ready "$work/$name.out" "$processes" || return
  local pids first pid
  read -r -a pids <<<"$(awk '/^ready/ { print $2 }' "$work/$name.out" | tr '\n' ' ')"
  first=${pids[0]}
  listing=$(tr '\0' '\n' <"/proc/$first/environ" | sed -n 's/^QUAVEX_PPDEV_ROOT=//p')
  listings+=("$listing")
  case $place in
    access)
      kill -STOP "$run"
      await "quavex-sim stopped" stopped "$run" ;;
    serving)
      await "quavex-sim blocked on its trace" in_call "$run" $POLL $WRITE ;;
  esac
  for pid in "${pids[@]}"; do
    # In its access, or waiting for the port while another process is in its.
    if [ "$place" = between ]; then
      await "the process between two accesses" in_call "$pid" $PAUSE
    else
      await "the process in its access" in_call "$pid" $FUTEX
    fi
  done
  if [ "$who" = command ]; then victim=$first; else victim=$run; fi
  kill -KILL "$victim"
  [ "$place" = access ] && kill -CONT "$run" 2>/dev/null
  local drain=
  if [ "$place" = serving ]; then
    # The trace is read from here on, into a file, to its end.
    exec 4<"$trace" 3<&-
    cat <&4 >"$work/$name.trace" &
    drain=$!
    exec 4<&-
  fi
  # Not never: a run that hangs fails here, and is ended.
  local hung=0
  await "the end of quavex-sim's run" gone "$run" || { hung=1; kill -KILL -- -"$run"; }
  wait "$run" 2>/dev/null
  code=$?
  if [ -n "$drain" ]; then
    await "the trace's end" gone "$drain" || kill "$drain"
    wait "$drain"
  fi
  return "$hung"
}

# The outputs of a run that ended: the report names the WAV and the trace, the WAV's header
# gives its length, the trace ends with a whole line, and nothing else is left beside them.
outputs_whole() {
  jq -e '.outputs.wav and .outputs.trace' "$work/$name.json" >/dev/null ||
    fail "$name: the report's outputs: $(jq -c .outputs "$work/$name.json")"
  local riff
  riff=$(od -An -tu4 -j4 -N4 "$work/$name.wav" | tr -d ' ')
  [ "$((riff + 8))" = "$(stat -c %s "$work/$name.wav")" ] || fail "$name: the WAV's length is not its header's"
  [ -z "$(tail -c 1 "$work/$name.trace")" ] || fail "$name: the trace ends inside a line"
  local file left=
  for file in "$work/$name".* "$work/.$name".*; do
    case ${file##*/} in
      "$name".json | "$name".wav | "$name".trace | "$name".fifo | "$name".out | "$name".err) ;;
      *) [ -e "$file" ] && left+=" ${file##*/}" ;;
    esac
  done
  [ -z "$left" ] || fail "$name: left beside the outputs:$left"
}

# The command killed: alone, it ends the run with its end, SIGKILL's status; followed by a
# second command on the same port, that one has the port as the first command of a run does.
# Checks of a run the command's death ended.
ended_by_the_kill() {
  [ "$code" = 137 ] || fail "$name: exit code $code, expected 137: $(cat "$work/$name.err")"
  [ "$(jq -r .exit_reason "$work/$name.json")" = "python3 was ended by SIGKILL" ] ||
    fail "$name: the report's reason: $(jq -r .exit_reason "$work/$name.json")"
  [ "$(grep -c 'port accesses' "$work/$name.err")" = 1 ] || fail "$name: no closing line: $(cat "$work/$name.err")"
  outputs_whole
}
# And of one whose second command had the port after the first was killed.
second_had_the_port() {
  [ "$code" = 0 ] || fail "$name: exit code $code, expected 0: $(cat "$work/$name.err")"
  got=$(grep -v '^ready' "$work/$name.out" | tr '\n' ' ')
  [ "$got" = "$plain" ] || fail "$name: the second command found '$got', expected '$plain'"
  outputs_whole
}
while read -r place mode; do
  kill_at "$place"_alone "$place" command python3 "$user" "$mode" && ended_by_the_kill
  kill_at "$place"_then_second "$place" command \
    sh -c 'python3 "$1" "$2"; python3 "$3"' sh "$user" "$mode" "$client" && second_had_the_port
done <<'PLACES'
access poll
serving write
between pause
PLACES

# quavex-sim killed: the access the command is in, or its next one, fails with ENODEV and the
# command ends; with two processes on the port, the one waiting for the other's access too.
while read -r place mode processes; do
  if [ "$processes" = 2 ]; then
    kill_at "$place"_sim_two "$place" sim sh -c 'python3 "$1" "$2" & python3 "$1" "$2"; wait' sh "$user" "$mode"
  else
    kill_at "$place"_sim "$place" sim python3 "$user" "$mode"
  fi
  [ "$code" = 137 ] || fail "$name: quavex-sim's exit code $code"
  # Between two accesses: the next one is made.
  [ "$place" = between ] && kill -USR1 "$(awk '/^ready/ { print $2 }' "$work/$name.out")"
  await "the command's end" ended "$work/$name.out" "$processes"
  [ "$(grep -c '^lost ENODEV$' "$work/$name.out")" = "$processes" ] ||
    fail "$name: expected $processes lost ports: $(cat "$work/$name.out")"
  # The port's listing and node, which quavex-sim had no time to remove, went with the port.
  [ -n "$listing" ] && [ ! -e "$listing" ] || fail "$name: the port's listing is left: '$listing'"
done <<'PLACES'
access poll 1
access poll 2
serving write 1
serving write 2
between pause 1
PLACES
processes=1

# The run ended by the command's end while another of its processes polls: that one's port is
# lost too, and it ends.
name=ended_run
setsid "$sim" --ppdev -- sh -c 'python3 "$1" poll >"$2" & until grep -q ready "$2"; do sleep 0.01; done' \
  sh "$user" "$work/poller.out" </dev/null >/dev/null 2>"$work/$name.err" &
runs+=("$!")
wait "$!"
code=$?
[ "$code" = 0 ] || fail "$name: exit code $code: $(cat "$work/$name.err")"
await "the poller's end" has_line "$work/poller.out" "lost"
[ "$(grep -v '^ready' "$work/poller.out")" = "lost ENODEV" ] || fail "$name: $(cat "$work/poller.out")"

end_checks "a process killed at each place of an access: every run ended, no port left locked"
