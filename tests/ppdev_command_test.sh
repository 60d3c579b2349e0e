#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# quavex-sim --ppdev -- COMMAND: programs that are not the built-in run, on the software device
# behind a parallel port of their own, each compared with what the device saw: a Python program
# of its own through ppdev's ioctls, under each fault; quavex-demo, unchanged, through the real
# libieee1284; and the commands that cannot have the port, each said in one line.
set -u
sim=$1
demo=$2
client=$(dirname "$0")/ppdev/ppdev_client.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/checks.sh"

# ppdev NAME EXPECTED_EXIT [options...] -- COMMAND...: runs with no terminal and no input.
ppdev() {
  local name=$1 expected=$2
  shift 2
  setsid "$sim" --report "$work/$name.json" --trace "$work/$name.trace" --ppdev "$@" \
    </dev/null >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  [ "$code" -eq "$expected" ] || fail "$name: exit code $code, expected $expected: $(cat "$work/$name.err")"
}
said() { grep -qF -- "$2" "$work/$1.err" || fail "$1: no line '$2': $(cat "$work/$1.err")"; }

# The Python program under each fault: what it found is what the device showed it.
while IFS='|' read -r name options expected; do
  # shellcheck disable=SC2086 # the options are words
  ppdev "$name" 0 $options -- python3 "$client"
  got=$(tr '\n' ' ' <"$work/$name.out")
  [ "$got" = "$expected" ] || fail "$name: the program found '$got', expected '$expected'"
  [ "$(jq .violation_count "$work/$name.json")" = 0 ] || fail "$name: violations: $(cat "$work/$name.err")"
done <<'CASES'
plain||control 04 negotiation refused id 5A version 0110 fm written block taken 
no_device|--no-device|control 04 negotiation refused id FF 
wrong_id|--id 5B|control 04 negotiation refused id 5B 
other_version|--device-version 0234|control 04 negotiation refused id 5A version 0234 fm written block taken 
no_version_reply|--no-version-reply|control 04 negotiation refused id 5A version none fm written block taken 
stuck_from_the_fm_write|--busy-stuck-from 2|control 04 negotiation refused id 5A version 0110 fm busy block busy 
stuck_from_the_play_command|--busy-stuck-from 3|control 04 negotiation refused id 5A version 0110 fm written block busy 
never_block_ready|--never-block-ready|control 04 negotiation refused id 5A version 0110 fm written block never ready 
slow|--slow 50|control 04 negotiation refused id 5A version 0110 fm written block taken 
unplugged|--unplug-after 20|control 04 negotiation refused id FF 
card_port|--port D010|control 04 negotiation refused id 5A version 0110 fm written block taken 
CASES
# The device took the one FM write (index 20h, value 21h) and the block's 256 samples, each with
# its strobe; slowed, it kept the program waiting longer.
trace=$work/plain.trace
grep -A1 -x 'out 378 20' "$trace" | grep -qx 'out 37A 09' || fail "plain: no FM index 20h strobed"
grep -A1 -x 'out 378 21' "$trace" | grep -qx 'out 37A 03' || fail "plain: no FM value 21h strobed"
[ "$(grep -cx 'out 37A 07' "$trace")" = 256 ] || fail "plain: not 256 sample strobes"
[ "$(jq .port_accesses "$work/slow.json")" -gt "$(jq .port_accesses "$work/plain.json")" ] ||
  fail "slow: the program did not wait longer"
grep -qx 'out D012 07' "$work/card_port.trace" || fail "card_port: the port's base is not D010"
said plain "the kernel's writes on claim (0Ch to 37Ah)"

# quavex-demo, unchanged, on the real libieee1284: the whole demo, the built-in run's output,
# no violations, and the built-in run's trace but for the kernel's six writes on claim.
setsid "$sim" --trace "$work/built_in.trace" </dev/null >"$work/built_in.out" 2>/dev/null
ppdev demo 0 -- "$demo"
cmp -s "$work/built_in.out" "$work/demo.out" || fail "demo: output differs: $(tail -c 200 "$work/demo.out")"
said demo " 0 violations"
[ "$(head -1 "$work/demo.trace")" = 'out 37A 0C *6' ] || fail "demo: the claims' writes: $(head -1 "$work/demo.trace")"
cmp -s <(tail -n +2 "$work/demo.trace") "$work/built_in.trace" || fail "demo: the trace differs"

# The sound and the lines, as for the built-in program: a WAV file, the sound card (SDL's disk
# driver, which plays into a file), the dump.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/card.raw ppdev outputs 0 --wav "$work/outputs.wav" \
  --play --vcd "$work/outputs.vcd" -- python3 "$client"
[ "$(head -c 4 "$work/outputs.wav")" = RIFF ] || fail "outputs: no WAV file"
[ -s "$work/card.raw" ] || fail "outputs: nothing played"
grep -q '^\$var wire 1 .* BUSY \$end' "$work/outputs.vcd" || fail "outputs: no dump of the lines"

# A program that breaks the protocol: the run ends as the built-in program's does, with the
# violation listed, in the report with its trace line.
ppdev breach 3 -- python3 -c 'import fcntl, os
fd = os.open("/dev/parport0", os.O_RDWR)
fcntl.ioctl(fd, 0x708B)
fcntl.ioctl(fd, 0x40017084, bytes([0x07]))'
[ "$(jq -r '.devices[0].violations[0].kind' "$work/breach.json")" = "sample byte outside a playback run" ] ||
  fail "breach: $(jq -c .devices "$work/breach.json")"
[ "$(jq -r '.devices[0].violations[0].trace_line' "$work/breach.json")" = 2 ] ||
  fail "breach: the violation's trace line: $(jq -c .devices "$work/breach.json")"
said breach "device at 378h: access 3: sample byte outside a playback run"

# The command's sleeps pass device time once it has the port, as a real device's clock goes on
# meanwhile; before, they do not (a wrapper's sleeps are none of the device's).
ppdev sleeps 0 -- python3 -c 'import fcntl, os, time
time.sleep(0.3)
fd = os.open("/dev/parport0", os.O_RDWR)
fcntl.ioctl(fd, 0x708B)
time.sleep(0.25)'
jq -e '.device_time_s >= 0.24 and .device_time_s < 0.3' "$work/sleeps.json" >/dev/null ||
  fail "sleeps: device time $(jq .device_time_s "$work/sleeps.json") s, expected 0.25 s"

# What does not go with --ppdev is refused before anything runs.
while IFS='|' read -r words refusal; do
  # shellcheck disable=SC2086 # the words are words
  "$sim" $words </dev/null >/dev/null 2>"$work/refused.err"
  code=$?
  [ "$code" = 2 ] && [ "$(cat "$work/refused.err")" = "quavex-sim: $refusal" ] ||
    fail "$words: exit code $code, '$(cat "$work/refused.err")', expected '$refusal'"
done <<'CASES'
--ppdev|--ppdev needs a COMMAND after --
--ppdev --|--ppdev needs a COMMAND after --
-- true|a COMMAND after -- needs --ppdev
--ppdev --dos-program /dev/null -- true|--ppdev cannot go with --dos-program
--ppdev --second-port 278 -- true|--ppdev gives COMMAND one port: --second-port cannot go with it
--ppdev --record-from - -- true|--record-from - cannot go with --ppdev: standard input is COMMAND's
CASES

# COMMAND's own status is passed on; what cannot work is said in one line.
ppdev status 7 -- sh -c 'exit 7'
said status "sh never opened a parallel port (/dev/parport0)"
[ "$(jq -r .exit_reason "$work/status.json")" = "sh ended with status 7" ] || fail "status: the report's reason"
ppdev killed 137 -- sh -c 'kill -KILL $$'
[ "$(jq -r .exit_reason "$work/killed.json")" = "sh was ended by SIGKILL" ] || fail "killed: the report's reason"
ppdev missing 127 -- "$work/no-such-command"
said missing "cannot run"
static=$(command -v ldconfig || echo /sbin/ldconfig)
# A program with no interpreter in its headers is static: nothing is preloaded into it.
if [ -x "$static" ] && ! readelf -l "$static" | grep -q INTERP; then
  ppdev static 0 -- "$static" --version
  said static "ldconfig never had the parallel port: a static or setuid program cannot"
else
  echo "no static program found to run: that line is not checked"
fi
ppdev direct_io 0 -- python3 -c 'import ctypes; ctypes.CDLL(None).ioperm(0x378, 3, 1)'
said direct_io "python3 asked for direct I/O (ioperm), which was refused"

# Told to stop while the program polls: the signal reaches it, and the run ends as quavex-sim's
# do, with the outputs finished up to there.
python3 - "$client" >"$work/poll.py" <<'PY'
import sys
print(open(sys.argv[1]).read().split("found = reset()")[0])
print('show("polling", "on")\nwhile True:\n    status()')
PY
setsid "$sim" --report "$work/stop.json" --trace "$work/stop.trace" --wav "$work/stop.wav" --ppdev \
  -- python3 "$work/poll.py" </dev/null >"$work/stop.out" 2>"$work/stop.err" &
pid=$!
for _ in $(seq 600); do grep -q polling "$work/stop.out" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$pid"
# Not never: the stop ends the run at once.
for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { fail "stop: the run goes on"; kill -KILL -- -"$pid"; }
wait "$pid"
code=$?
[ "$code" = 143 ] || fail "stop: exit code $code, expected 143: $(cat "$work/stop.err")"
[ "$(jq .stopped_by "$work/stop.json")" != null ] || fail "stop: the report does not say the stop"
said stop "stopped by SIGTERM"
tail -1 "$work/stop.trace" | grep -q '^in 379 ' || fail "stop: the trace does not end in the polling"
file "$work/stop.wav" | grep -q 'WAVE audio' || fail "stop: the sound is no WAV file"

end_checks "quavex-sim --ppdev: a Python program under each fault, quavex-demo, the commands that cannot work, a stop"
