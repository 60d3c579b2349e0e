#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# DOS programs that write to the port and print a message, then make the emulated PC stop: the
# emulator itself faulting (a signal inside it), the emulator ending its run with an error (an
# invalid opcode, a fetch outside memory) and the key waits going past their limit. Each run
# ends with exit status 4 and one line that names what and where (CS:IP) after the summary, a
# report that gives the same line, and the outputs holding the run up to the stop.
#   dos_stops_test.sh QUAVEX-SIM
set -u
sim=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $1"
  failed=1
}

# program NAME BYTES: mov dx,378h; mov al,55h; out dx,al; mov dx,message; mov ah,9; int 21h
# (1000:0100 to 010Ch), then BYTES from 1000:010Dh, nops to 0120h and the message "before$".
program() {
  local head='\xba\x78\x03\xb0\x55\xee\xba\x21\x01\xb4\x09\xcd\x21'
  local length
  length=$(printf '%b' "$2" | wc -c)
  {
    printf '%b%b' "$head" "$2"
    head -c $((20 - length)) /dev/zero | tr '\0' '\220'
    printf 'before$'
  } >"$work/$1.com"
}
# mov edx,80000000h; xor eax,eax; mov ecx,-1; idiv ecx: on the processor a divide error; the
# emulator's own division of the quotient faults (SIGFPE). Its state after the fault is not
# looked at: the place is where the instructions it was running began.
program idiv '\x66\xba\x00\x00\x00\x80\x66\x31\xc0\x66\xb9\xff\xff\xff\xff\x66\xf7\xf9'
program ud2 '\x90\x90\x90\x0f\x0b'            # three nops; ud2
program vectors '\xea\x00\x00\x00\x00'        # jmp 0000:0000, into the vectors
program keyloop '\x90\x90\xb4\x00\xcd\x16\xeb\xfa' # two nops; l: mov ah,0; int 16h; jmp l

summary='quavex-sim: device time [0-9.]+ s, 1 port accesses, 0 violations'
while IFS='|' read -r name options line; do
  # shellcheck disable=SC2086 # the options are words
  (cd "$work" && setsid "$sim" --dos-program "$name.com" $options --trace "$name.trace" \
    --report "$name.json" </dev/null >"$name.out" 2>"$name.err")
  code=$?
  [ "$code" -eq 4 ] || fail "$name: exit code $code, not 4"
  [ "$(wc -l <"$work/$name.err")" -eq 2 ] && head -1 "$work/$name.err" | grep -Eqx "$summary" &&
    [ "$(tail -1 "$work/$name.err")" = "quavex-sim: $line" ] ||
    fail "$name: standard error: $(cat "$work/$name.err")"
  [ "$(cat "$work/$name.out")" = before ] || fail "$name: standard output: $(cat "$work/$name.out")"
  [ "$(cat "$work/$name.trace" 2>&1)" = "out 378 55" ] ||
    fail "$name: the trace: $(cat "$work/$name.trace" 2>&1)"
  python3 - "$work/$name.json" "$line" "$name.trace" <<'EOF' || fail "$name: the report"
import json
import sys
report = json.load(open(sys.argv[1]))
for field, expected in (('exit_code', 4), ('exit_reason', sys.argv[2]), ('port_accesses', 1),
                        ('outputs', {'trace': sys.argv[3]})):
    if report.get(field) != expected:
        sys.exit(f'{field}: {report.get(field)!r}, not {expected!r}')
EOF
done <<'TABLE'
idiv||the DOS program stopped: the emulator failed (SIGFPE) at 1000:010D
ud2||the DOS program stopped: an invalid opcode (interrupt 06h) at 1000:0110
vectors||the DOS program stopped: a memory fetch outside the program's segment at 0000:0000
keyloop|--key-delay-ms 3000 --key-time-limit-s 10|the DOS program stopped: its 4 key waits came to over 10 s of device time at 1000:0111 (--key-time-limit-s gives more)
TABLE
[ "$failed" -eq 0 ] && echo "the emulated PC's stops: exit status 4, their lines and reports"
exit "$failed"
