#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# quavex-sim from the outside: console output byte for byte, exit codes, fault options, and the
# trace and the Value Change Dump read back by tools other than our own.
set -u
sim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/checks.sh"

banner=$'\r\nKestrane Quavex Demonstration Program.\r\nFM synthesis, PCM playback and PCM recording on the parallel port.\r\n'
lost=$'\r\nQuavex lost: the device stopped answering.\r\n'
whole_run() {
  printf '%s' "$banner" "Quavex detected at $1!"$'\r\n' "Quavex, version "$'\r\n' \
    $'\r\nFM demo...' $'\r\nPCM playback demo...' $'\r\nPCM Record demo. Type a key to start...' \
    $'\r\nNow recording...' $'\r\nPCM playback demo...' $'\r\nAll done\r\n'
}

# run NAME EXPECTED_EXIT [options...]: runs with no terminal and no input.
run() {
  local name=$1 expected=$2
  shift 2
  setsid "$sim" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  [ "$code" -eq "$expected" ] || fail "$name: exit code $code, expected $expected"
  grep -Eq 'quavex-sim: device time [0-9]+\.[0-9]{6} s, [0-9]+ port accesses, [0-9]+ violations$' \
    "$work/$name.err" || fail "$name: no summary line: $(tail -1 "$work/$name.err")"
}

# expect_output NAME COMMAND...: standard output is what the command prints.
expect_output() {
  local name=$1
  shift
  cmp -s "$work/$name.out" <("$@") || fail "$name: standard output differs: $(od -c "$work/$name.out" | tail -4)"
}

run typical 0
expect_output typical whole_run 378h
grep -q ' 0 violations$' "$work/typical.err" || fail "typical: violations"
# Without a terminal the version digits go to standard error, never to standard output, and the
# summary starts on a line of its own.
[ "$(head -1 "$work/typical.err")" = 0110 ] || fail "typical: digits not on a line of their own on standard error"

run at278 0 --port 278
expect_output at278 whole_run 278h
run at3BC 0 --port 3BC
expect_output at3BC whole_run 3BCh
run two_devices 0 --port 3BC --second-port 278 --vcd "$work/two.vcd"
expect_output two_devices whole_run 278h
# The dump follows the device the program uses (278h), not the one it never touches (3BCh).
[ "$(wc -l <"$work/two.vcd")" -gt 10000 ] || fail "two_devices: the dump is not the used device's"

# A card's address: the program looks there alone, as quavex-demo --port has it, in each way
# of writing it; a device at a standard address beside it goes unused.
for address in D010 d010h 0xD010; do
  run "card_$address" 0 --port "$address" --second-port 378 --trace "$work/card.trace"
  expect_output "card_$address" whole_run D010h
  awk '$2 !~ /^D01[012]$/ { print "access elsewhere: " $0; exit 1 }' "$work/card.trace" ||
    fail "card_$address: the program looked beyond D010h"
done

run no_device 0 --no-device --wav "$work/no_device.wav"
expect_output no_device printf '%s' "${banner}Quavex not detected!"$'\r\n'
[ "$(head -c 4 "$work/no_device.wav")" = RIFF ] || fail "no_device: no WAV file"
# With no device, the dump shows the lines at the one address the program looks at.
run no_device_card 0 --no-device --port D010 --vcd "$work/no_device_card.vcd"
[ "$(grep -c '^#' "$work/no_device_card.vcd")" -gt 2 ] ||
  fail "no_device_card: the dump shows no line the program drove at D010h"
run near_miss_id 0 --id 5B
expect_output near_miss_id printf '%s' "${banner}Quavex not detected!"$'\r\n'

run stuck 1 --busy-stuck-from 1
expect_output stuck printf '%s' "${banner}Quavex detected at 378h!"$'\r\n'"Quavex, version ${lost}"
run never_ready 1 --never-block-ready
tail -c ${#lost} "$work/never_ready.out" | cmp -s - <(printf '%s' "$lost") || fail "never_ready: not lost"
run unplugged 1 --unplug-after 500000
tail -c ${#lost} "$work/unplugged.out" | cmp -s - <(printf '%s' "$lost") || fail "unplugged: not lost"
# The program reads the missing reply all the same: it ends well, but drove the device wrongly.
run no_reply 3 --no-version-reply
grep -q 'reply read when none is ready' "$work/no_reply.err" || fail "no_reply: violation not listed"
run slow 0 --slow 100
grep -q ' 0 violations$' "$work/slow.err" || fail "slow: violations"
# Port accesses faster than the FM chip's index busy time: the device catches it.
run fast_bus 3 --access-time-ns 200
grep -q 'strobe while busy' "$work/fast_bus.err" || fail "fast_bus: violation not listed"

"$sim" --help >"$work/help.out" || fail "--help exit code"
grep -q -- '--never-block-ready' "$work/help.out" || fail "--help lists no options"
awk 'length($0) > 80 { exit 1 }' "$work/help.out" || fail "--help is wider than 80 columns"
grep -q -- '--wav FILE ' "$work/help.out" || fail "--help does not call a file FILE"
grep -Eq '^ 2  ' "$work/help.out" || fail "--help does not say what exit code 2 means"
[ "$("$sim" --version)" = "quavex-sim 1.7.1" ] || fail "--version: $("$sim" --version)"

# Bad invocations: each is refused with exit code 2 and this one line, and writes no file. The
# arguments are words as the shell reads them ($'7\n' is a 7 and a newline).
printf '\xc3' >"$work/q.com" # ret: a DOS program that an output must not overwrite
words=()
while IFS='|' read -r args line; do
  eval "words=($args)"
  (cd "$work" && "$sim" "${words[@]}" </dev/null >/dev/null 2>"$work/refused.err")
  code=$?
  [ "$code" -eq 2 ] || fail "$args: exit code $code, expected 2"
  [ "$(cat "$work/refused.err")" = "quavex-sim: $line" ] || fail "$args: $(cat "$work/refused.err")"
  [ -e "$work/--play" ] && fail "$args: wrote a file named --play"
  [ "$(od -An -tx1 "$work/q.com")" = " c3" ] || fail "$args: overwrote q.com"
done <<'TABLE'
--port 0|--port takes a base address in hexadecimal, 0001 to FFFD, not '0'
--port FFFE|--port takes a base address in hexadecimal, 0001 to FFFD, not 'FFFE'
--port 1D010|--port takes a base address in hexadecimal, 0001 to FFFD, not '1D010'
--port D01Oh|--port takes a base address in hexadecimal, 0001 to FFFD, not 'D01Oh'
--port h|--port takes a base address in hexadecimal, 0001 to FFFD, not 'h'
--unplug-after 0|--unplug-after takes from 1 to 18446744073709551615 port accesses, not '0'
--unplug-after 18446744073709551616|--unplug-after takes from 1 to 18446744073709551615 port accesses, not '18446744073709551616'
--busy-stuck-from -1|--busy-stuck-from needs from 1 to 4294967295 commands and FM writes, before -1
--slow 1001|--slow takes from 1 to 1000 times, not '1001'
--access-time-ns 0x10|--access-time-ns takes from 1 to 100000 nanoseconds, not '0x10'
--key-delay-ms 4294967295|--key-delay-ms takes from 0 to 3600000 milliseconds, not '4294967295'
--dos-time-limit-s 0|--dos-time-limit-s takes from 1 to 1000000 seconds, not '0'
--id 15A|--id takes a hexadecimal byte from 00 to FF, not '15A'
--device-version 01100|--device-version takes four hexadecimal digits, 0000 to FFFF, not '01100'
--wav --play|--wav needs a FILE, before --play
--trace|--trace needs a FILE
--wav=|--wav takes a FILE, not an empty name
--trace same.txt --vcd same.txt|--trace and --vcd name the same file, same.txt
--wav run.wav --trace ./run.wav|--wav and --trace name the same file, run.wav
--port 378 --second-port 378|--port and --second-port put devices on the same addresses
--port 37A --second-port 378|--port and --second-port put devices on the same addresses
--port D010 --second-port D012|--port and --second-port put devices on the same addresses
--no-device --second-port 278|--second-port cannot go with --no-device
--play=yes|--play takes no value
--help=1|--help takes no value
--wav a.wav --wav b.wav|--wav is given twice
--trace - --vcd -|--trace and --vcd cannot both go to standard output
--trace-numbers|--trace-numbers needs --trace
--dos-program q.com --wav q.com|--wav would overwrite the --dos-program file, q.com
--trace ./q.com --dos-program q.com|--trace would overwrite the --dos-program file, ./q.com
--seed $'7\n'|--seed takes a whole number, not '7\n'
--port $'37\t8'|--port takes a base address in hexadecimal, 0001 to FFFD, not '37\t8'
--wav $'--\n'|--wav needs a FILE, before '--\n'
$'a\nb'|unexpected argument 'a\nb' (see quavex-sim --help)
--wav $'x\ny' --trace $'x\ny'|--wav and --trace name the same file, 'x\ny'
--colour|unknown option --colour (see quavex-sim --help)
run.wav|unexpected argument 'run.wav' (see quavex-sim --help)
TABLE

# Runs that end with a message of their own: the exit code and the last line on standard error,
# exactly as the user sees them. The DOS programs are a few bytes each.
printf '\xfa\xf4' >"$work/hlt.com"                 # cli; hlt
printf '\xc3' >"$work/ret.com"                      # ret: to the prefix's INT 20h
printf '\xcd\x20' >"$work/int20.com"               # int 20h
printf '\x90\xcc' >"$work/int3.com"                # nop; int3
printf '\x31\xc0\xf6\xf0' >"$work/div.com"         # xor ax,ax; div al
printf '\xba\x79\x03\xed' >"$work/wide.com"        # mov dx,379h; in ax,dx
printf '\xb4\x30\xcd\x21' >"$work/dosver.com"      # mov ah,30h; int 21h
printf '\xb8\x82\x4c\xcd\x21' >"$work/code82.com" # mov ax,4C82h; int 21h
printf '\xb8\x03\x4c\xcd\x21' >"$work/code3.com"  # mov ax,4C03h; int 21h
printf '\xb4\x00\xcd\x16\xeb\xfa' >"$work/keyloop.com" # mov ah,0; int 16h; jmp back
printf '\xeb\xfe' >"$work/jmpself.com"              # jmp $: runs away
printf '\xea\0\0\0\0' >"$work/vectors.com"          # jmp 0000:0000, into the vectors
printf '\xb8\x41\x0e\xbb\x00\x01\xcd\x10' >"$work/page1.com" # mov ax,0E41h; mov bx,0100h; int 10h
head -c 65278 /dev/zero | tr '\0' '\220' >"$work/nops.com" # nops to the segment's end, round to INT 20h
printf 'not sound\n' >"$work/text.wav"
# WAV headers of 8-bit mono with no sound after them: at 0 Hz, at 4 GHz (FFFFFFFFh), with no
# channels; and a FLAC file whose stream is damaged after its signature.
wav_header() { printf 'RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0%b%b%b\x01\0\x08\0data\0\0\0\0' "$@"; }
wav_header '\x01\0' '\0\0\0\0' '\0\0\0\0' >"$work/zero-hz.wav"
wav_header '\x01\0' '\xff\xff\xff\xff' '\xff\xff\xff\xff' >"$work/huge-hz.wav"
wav_header '\0\0' '\x40\x1f\0\0' '\x40\x1f\0\0' >"$work/no-channels.wav"
printf 'fLaC\0\0\0\x22damaged beyond its signature' >"$work/damaged.flac"
mkdir -p "$work/folder"
touch "$work/null-target"
while IFS='|' read -r args code line; do
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work" && setsid "$sim" $args </dev/null >/dev/null 2>"$work/ended.err")
  got=$?
  [ "$got" -eq "$code" ] || fail "$args: exit code $got, expected $code"
  [ "$(tail -1 "$work/ended.err")" = "$line" ] || fail "$args: $(tail -1 "$work/ended.err")"
done <<'TABLE'
--dos-program hlt.com|4|quavex-sim: the DOS program stopped: a hlt instruction (nothing here ever wakes the processor) at 1000:0101
--dos-program ret.com|0|quavex-sim: device time 0.000000 s, 0 port accesses, 0 violations
--dos-program int20.com|0|quavex-sim: device time 0.000000 s, 0 port accesses, 0 violations
--dos-program int3.com|4|quavex-sim: the DOS program stopped: int3 (interrupt 03h) at 1000:0101
--dos-program div.com|4|quavex-sim: the DOS program stopped: a divide error (interrupt 00h) at 1000:0102
--dos-program wide.com|4|quavex-sim: the DOS program stopped: a 16-bit port read (port 0379h) at 1000:0103
--dos-program dosver.com|4|quavex-sim: the DOS program stopped: interrupt 21h function 30h at 1000:0102
--dos-program code82.com|5|quavex-sim: the DOS program ended with code 130
--dos-program code3.com|5|quavex-sim: the DOS program ended with code 3
--dos-program jmpself.com|4|quavex-sim: the DOS program stopped: ran past 3 s of processor time without ending at 1000:0100
--dos-program jmpself.com --dos-time-limit-s 1|4|quavex-sim: the DOS program stopped: ran past 1 s of processor time without ending at 1000:0100
--dos-program vectors.com|4|quavex-sim: the DOS program stopped: a memory fetch outside the program's segment at 0000:0000
--dos-program page1.com|4|quavex-sim: the DOS program stopped: interrupt 10h function 0Eh on display page 1, not page 0 at 1000:0106
--dos-program nops.com|0|quavex-sim: device time 0.000000 s, 0 port accesses, 0 violations
--dos-program keyloop.com|4|quavex-sim: the DOS program stopped: its 7201 key waits came to over 3600 s of device time at 1000:0102 (--key-time-limit-s gives more)
--dos-program keyloop.com --key-delay-ms 3000 --key-time-limit-s 10|4|quavex-sim: the DOS program stopped: its 4 key waits came to over 10 s of device time at 1000:0102 (--key-time-limit-s gives more)
--dos-program folder|2|quavex-sim: cannot read folder: Is a directory
--record-from text.wav|2|quavex-sim: cannot read text.wav: not a sound file the library knows
--record-from zero-hz.wav|2|quavex-sim: cannot read zero-hz.wav: 0 Hz is no sample rate
--record-from huge-hz.wav|2|quavex-sim: cannot read huge-hz.wav: 4294967295 Hz is no sample rate
--record-from no-channels.wav|2|quavex-sim: cannot read no-channels.wav: a WAV file of no channels, which is no sound
--record-from damaged.flac|2|quavex-sim: cannot read damaged.flac: not a FLAC file the library can read
--record-from folder|2|quavex-sim: cannot read folder: Is a directory
--wav /dev/null --trace /dev/null --vcd /dev/null|0|quavex-sim: device time 7.817833 s, 7285715 port accesses, 0 violations
TABLE
# The emulator's translations need over 1 GiB of address space: under a lower limit the run
# is refused with a line that says so, and the report, where the emulator would end the whole
# process. (A sanitizer build cannot start under such a limit at all: not looked at there.)
if (ulimit -v 900000 && "$sim" --help >/dev/null 2>&1); then
  (ulimit -v 900000 && cd "$work" && exec "$sim" --dos-program ret.com --report limited.json) \
    </dev/null >/dev/null 2>"$work/limited.err"
  code=$?
  [ "$code" -eq 2 ] || fail "ulimit -v: exit code $code"
  [ "$(tail -1 "$work/limited.err")" = "quavex-sim: cannot run ret.com: the emulator needs over 1 GiB of address space for its translations, and the memory limit (ulimit -v) leaves less" ] ||
    fail "ulimit -v: $(cat "$work/limited.err")"
  grep -q '"exit_code": 2,' "$work/limited.json" || fail "ulimit -v: no report"
fi
(cd "$work" && "$sim" --trace "$(printf 'a\nb/t.txt')" </dev/null >/dev/null 2>"$work/newline.err")
[ "$(tail -1 "$work/newline.err")" = "quavex-sim: cannot write 'a\nb/t.txt': No such file or directory" ] ||
  fail "a newline in a name: $(cat "$work/newline.err")"

# A standard output that cannot be written is an error: exit code 2 and a line that says so.
for target in /dev/full closed; do
  if [ "$target" = closed ]; then
    setsid "$sim" </dev/null >&- 2>"$work/stdout.err"
  else
    setsid "$sim" </dev/null >"$target" 2>"$work/stdout.err"
  fi
  code=$?
  [ "$code" -eq 2 ] || fail "standard output $target: exit code $code"
  tail -1 "$work/stdout.err" | grep -Eq '^quavex-sim: cannot write standard output: (No space left on device|Bad file descriptor)$' ||
    fail "standard output $target: $(tail -1 "$work/stdout.err")"
done

# The report: the summary, each violation with its access, time and trace line (which the
# numbered trace confirms), and the exit code with its reason. At 1 ns an access the host is
# too fast for the device, which it then finds lost, and the last violation comes at a sample
# tick after the last access, in the run's tail.
for row in "500 3" "1 1"; do
  read -r access_ns code <<<"$row"
  run reported "$code" --access-time-ns "$access_ns" --trace "$work/numbered.txt" --trace-numbers \
    --report "$work/report.json"
  python3 - "$work/report.json" "$work/numbered.txt" "$work/reported.err" "$access_ns" "$code" <<'CHECK' || fail "report at $access_ns ns an access: see above"
import json, re, sys
report = json.load(open(sys.argv[1]))
trace = open(sys.argv[2]).read().splitlines()
errors = open(sys.argv[3]).read()
summary = re.search(r"device time ([0-9.]+) s, ([0-9]+) port accesses, ([0-9]+) violations", errors)
problems = []
def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: {got!r}, expected {wanted!r}")
reasons = {3: "the program ended well but drove the device against its protocol",
           1: "the program found the device and then lost it"}
expect("exit_code", report["exit_code"], int(sys.argv[5]))
expect("exit_reason", report["exit_reason"], reasons[int(sys.argv[5])])
expect("stopped_by", report["stopped_by"], None)
expect("port_accesses", report["port_accesses"], int(summary.group(2)))
expect("violation_count", report["violation_count"], int(summary.group(3)))
expect("device_time_s", f'{report["device_time_s"]:.6f}', summary.group(1))
device = report["devices"][0]
expect("base_address", device["base_address"], "378h")
listed = re.findall(r"device at 378h: access ([0-9]+): (.*) \(([0-9A-F]{2})h\)", errors)
for v, (access, kind, value) in zip(device["violations"], listed):
    expect("violation access", v["access"], int(access))
    expect("violation kind", v["kind"], kind)
    expect("violation value", v["value"], value + "h")
for v in device["violations"]:
    if not 1 <= v["trace_line"] <= len(trace):
        problems.append(f"access {v['access']}: trace line {v['trace_line']} is not in the trace's {len(trace)}")
        continue
    number, rest = trace[v["trace_line"] - 1].split(" ", 1)
    count = int(rest.split("*")[1]) if "*" in rest else 1
    if not int(number) <= v["access"] < int(number) + count:
        problems.append(f"access {v['access']} is not on trace line {v['trace_line']}: {trace[v['trace_line'] - 1]}")
    expect("violation time", v["device_time_ns"], v["access"] * int(sys.argv[4]))
print("\n".join(problems))
sys.exit(1 if problems else 0)
CHECK
done

# Names that are not UTF-8, or hold a newline or a quote: the report is JSON all the same, as a
# strict parser and jq read it, and gives each name's bytes back.
name=$'\xff\xfe"\n\x01.txt'
run bytes_named 0 --trace "$work/$name" --report "$work/bytes.json"
python3 - "$work/bytes.json" "$work/$name" <<'CHECK' || fail "report with a name not UTF-8: see above"
import json, os, sys
text = open(sys.argv[1], "rb").read().decode("utf-8")  # strict: no byte that is not UTF-8
report = json.loads(text)
name = os.fsencode(sys.argv[2])
if bytes(report["outputs"]["trace"]) != name:
    sys.exit(f"the trace's name: {report['outputs']['trace']!r}, expected the bytes of {name!r}")
CHECK
jq -e '.outputs.trace | length > 0' "$work/bytes.json" >/dev/null || fail "jq cannot read the report"
setsid "$sim" --trace "$work/$name/t.txt" --report "$work/unreachable.json" </dev/null >/dev/null 2>&1
jq -e '.exit_reason | test("^cannot write .*: Not a directory$")' "$work/unreachable.json" >/dev/null ||
  fail "report of an unwritable name: $(cat "$work/unreachable.json")"

# Runs that cannot begin: exit code 2 and the cause as the only line (no summary of a run that
# did not take place), the report with that line as its reason and no output, and nothing else
# written in the folder.
mkdir -p "$work/early"
while IFS='|' read -r args line; do
  rm -rf "$work/early" && mkdir "$work/early"
  # shellcheck disable=SC2086 # the arguments are words
  (cd "$work/early" && setsid "$sim" $args --report r.json </dev/null >/dev/null 2>../early.err)
  code=$?
  [ "$code" -eq 2 ] || fail "$args: exit code $code, expected 2"
  [ "$(cat "$work/early.err")" = "quavex-sim: $line" ] || fail "$args: $(cat "$work/early.err")"
  jq -e --arg line "$line" '.exit_code == 2 and .exit_reason == $line and .outputs == {}' \
    "$work/early/r.json" >/dev/null || fail "$args: report: $(cat "$work/early/r.json")"
  [ "$(ls -A "$work/early")" = r.json ] || fail "$args: left $(ls -A "$work/early")"
done <<'TABLE'
--record-from -|--record-from - takes the sound from standard input, so the key needs a terminal, and there is none
--record-from o.wav --wav o.wav|cannot read o.wav: No such file or directory
--dos-program none.com --trace t.txt|cannot read none.com: No such file or directory
--record-from none.flac --vcd v.vcd|cannot read none.flac: No such file or directory
--wav w.wav --trace no/t.txt|cannot write no/t.txt: No such file or directory
TABLE

# The trace: one line per access or folded run, and as many accesses as the summary counts.
run traced 0 --trace "$work/trace.txt"
head -4 "$work/trace.txt" | cmp -s - <(printf 'out 378 FF\nout 37A 0F *16\nout 37A 05 *16\nout 37A 04 *2\n') ||
  fail "trace: handshake start: $(head -4 "$work/trace.txt")"
grep -Evq '^(in|out) [0-9A-F]{3} [0-9A-F]{2}( \*[0-9]+)?$' "$work/trace.txt" && fail "trace: a malformed line"
traced=$(awk '{ n += ($4 == "" ? 1 : substr($4, 2)) } END { print n }' "$work/trace.txt")
counted=$(sed -En 's/.* s, ([0-9]+) port accesses.*/\1/p' "$work/traced.err")
[ "$traced" = "$counted" ] || fail "trace: $traced accesses, summary says $counted"

# The Value Change Dump, read by sigrok: the lines carry the reset, the version command and the
# reset state of the control lines. A short run keeps the dump small.
run dumped 1 --busy-stuck-from 2 --vcd "$work/lines.vcd"
if command -v sigrok-cli >/dev/null; then
  sigrok-cli -I vcd:compress=1 -i "$work/lines.vcd" -O csv >"$work/lines.csv" 2>"$work/sigrok.err" ||
    fail "sigrok-cli cannot read the dump: $(cat "$work/sigrok.err")"
  # Columns: D0..D7, STROBE, AUTOFD, INIT, SELECTIN, ERROR, SELECT, PAPEROUT, ACK, BUSY.
  awk -F, '!/^;/ && NF == 17 {
      d = 0; for (i = 8; i >= 1; i--) d = d * 2 + $i
      c = 0; for (i = 12; i >= 9; i--) c = c * 2 + $i
      printf "%02X %X %s\n", d, c, $17 }' "$work/lines.csv" | uniq >"$work/lines.txt"
  grep -q '^FF F ' "$work/lines.txt" || fail "vcd: no reset state with FFh on the data lines"
  grep -q '^11 D ' "$work/lines.txt" || fail "vcd: no version command strobe"
  grep -q ' 1$' "$work/lines.txt" || fail "vcd: busy never seen"
else
  fail "sigrok-cli is not installed"
fi

# Sound: a WAV file of the whole run; with --play and no sound card, one line says so and the
# file is written all the same.
run sound 0 --wav "$work/run.wav"
[ "$(head -c 4 "$work/run.wav")" = RIFF ] || fail "sound: no WAV file"
SDL_AUDIODRIVER=nosuchdriver run no_card 0 --play --wav "$work/no_card.wav"
[ "$(grep -c 'no sound card' "$work/no_card.err")" -eq 1 ] || fail "no_card: $(cat "$work/no_card.err")"
[ "$(head -c 4 "$work/no_card.wav")" = RIFF ] || fail "no_card: no WAV file"
cmp -s "$work/run.wav" "$work/no_card.wav" || fail "no_card: the file differs from an offline run's"
# With no sound card input, --record-from mic says so in one line, and the device records the
# built-in tone: the run is the one without --record-from.
SDL_AUDIODRIVER=nosuchdriver run no_mic 0 --record-from mic --wav "$work/no_mic.wav"
[ "$(grep -c '^quavex-sim: no sound card input (.*); the device records its built-in tone instead' \
  "$work/no_mic.err")" -eq 1 ] || fail "no_mic: $(cat "$work/no_mic.err")"
cmp -s "$work/run.wav" "$work/no_mic.wav" || fail "no_mic: not the run with the built-in tone"
# A sound through a FIFO gives the run it gives by name, whatever its format: FLAC and Ogg, whose
# readers seek about, are read whole first; a WAV as it comes, a streamed one and an endless one
# too (sox writing to a pipe, which ends the run's reading when the recording has what it takes).
for format in wav flac ogg streamed endless; do
  case $format in
    streamed) sox "$work/in.wav" -t wav - >"$work/in.streamed" ;;
    endless) ;;
    *) sox -n -r 8000 -c 1 "$work/in.$format" synth 3 sine 440 2>/dev/null ;;
  esac
  if [ "$format" != endless ]; then
    run "byname_$format" 0 --record-from "$work/in.$format" --trace "$work/byname.txt"
  fi
  rm -f "$work/fifo" && mkfifo "$work/fifo"
  if [ "$format" = endless ]; then
    sox -n -r 8000 -c 1 -t wav - synth sine 440 2>/dev/null >"$work/fifo" &
  else
    cat "$work/in.$format" >"$work/fifo" &
  fi
  run "fifo_$format" 0 --record-from "$work/fifo" --trace "$work/fifo.txt"
  kill %1 2>/dev/null
  wait
  if [ "$format" = endless ]; then
    cmp -s "$work/byname.txt" "$work/fifo.txt" || fail "an endless WAV: not the run of its start"
  else
    cmp -s "$work/byname.txt" "$work/fifo.txt" || fail "$format through a FIFO: not the run by name"
  fi
done
"$sim" --record-from "$work/nothing.wav" </dev/null >/dev/null 2>"$work/bad_input.err"
[ $? -eq 2 ] || fail "bad_input: an unreadable input file is refused"
grep -q 'cannot read' "$work/bad_input.err" || fail "bad_input: $(cat "$work/bad_input.err")"

end_checks "quavex-sim: all checks passed"
