#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# quavex-demo on a PC with no Quavex: exactly the banner and the not-found line on standard
# output, exit code 0; with standard output full, exit code 2. Its command line: help, version
# and every refusal end before any port is looked at, each refusal with one line and exit code 2.
set -u
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/checks.sh"

printf '\r\nKestrane Quavex Demonstration Program.\r\nFM synthesis, PCM playback and PCM recording on the parallel port.\r\nQuavex not detected!\r\n' >"$work/expected"
"$demo" </dev/null >"$work/actual"
code=$?
[ "$code" -eq 0 ] || fail "exit code $code without arguments"
cmp -s "$work/expected" "$work/actual" || fail "standard output: $(od -c "$work/actual" | tail -3)"

# A standard output that cannot take the lines is an error, not a success.
for args in "" --help --version; do
  # shellcheck disable=SC2086 # the arguments are words
  "$demo" $args </dev/null >/dev/full 2>"$work/full.err"
  code=$?
  [ "$code" -eq 2 ] && [ "$(tail -1 "$work/full.err")" = "quavex-demo: cannot write standard output: No space left on device" ] ||
    fail "'$args' to /dev/full: exit code $code, $(tail -1 "$work/full.err")"
done

"$demo" --help >"$work/help.out" 2>"$work/help.err" || fail "--help exit code"
[ "$(head -1 "$work/help.out")" = "Usage: quavex-demo [--port PORT] [--trace FILE] [--vcd FILE] [--report FILE]" ] || fail "--help: $(head -1 "$work/help.out")"
[ -s "$work/help.err" ] && fail "--help wrote to standard error: $(cat "$work/help.err")"
awk 'length($0) > 80 { exit 1 }' "$work/help.out" || fail "--help is wider than 80 columns"
[ "$("$demo" --version)" = "quavex-demo 1.7.1" ] || fail "--version: $("$demo" --version)"

# Refused command lines: exit code 2, this one line, nothing on standard output.
while IFS='|' read -r args line; do
  # shellcheck disable=SC2086 # the arguments are words
  "$demo" $args </dev/null >"$work/refused.out" 2>"$work/refused.err"
  code=$?
  [ "$code" -eq 2 ] || fail "$args: exit code $code, expected 2"
  [ "$(cat "$work/refused.err")" = "quavex-demo: $line" ] || fail "$args: $(cat "$work/refused.err")"
  [ -s "$work/refused.out" ] && fail "$args: wrote to standard output"
done <<'TABLE'
-x|unknown option -x (see quavex-demo --help)
--help -x|unknown option -x (see quavex-demo --help)
--prot 378|unknown option --prot (see quavex-demo --help)
378|unexpected argument '378' (see quavex-demo --help)
--port|--port needs a PORT (parport1, /dev/parport1 or an address such as D010)
--port --list-ports|--port needs a PORT (parport1, /dev/parport1 or an address such as D010)
--port=|--port takes parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD), not ''
--port lp0|--port takes parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD), not 'lp0'
--port /dev/lp0|--port takes parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD), not '/dev/lp0'
--port parport|--port takes parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD), not 'parport'
--port 10000|--port takes parportN, /dev/parportN or a base address in hexadecimal (0001 to FFFD), not '10000'
--port 378 --port 278|--port is given twice
--list-ports --port 378|--list-ports lists every port: it cannot go with --port
--version=1|--version takes no value
--list-ports=all|--list-ports takes no value
--trace|--trace needs a FILE
--vcd --report r|--vcd needs a FILE, before --report
--report=|--report takes a FILE, not an empty name
--trace a --trace b|--trace is given twice
--trace-numbers|--trace-numbers needs --trace
--trace-numbers=1 --trace t|--trace-numbers takes no value
--list-ports --vcd v|--vcd records a run: it cannot go with --list-ports
TABLE

end_checks "banner and not-found line, exit code 0; a full standard output, exit code 2; help, version and refusals"
