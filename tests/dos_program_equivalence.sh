#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# QUAVEX.COM itself, on the emulated PC of quavex-sim --dos-program, against the built-in program
# in the same scenario: the same trace access for access, the same standard output, the same
# version digits and the same exit code.
#   dos_program_equivalence.sh QUAVEX-SIM QUAVEX.COM [OPTION]...
set -u
sim=$1
program=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

setsid "$sim" "$@" --trace "$work/native.trace" </dev/null >"$work/native.out" 2>"$work/native.err"
native=$?
setsid "$sim" "$@" --dos-program "$program" --trace "$work/dos.trace" </dev/null \
  >"$work/dos.out" 2>"$work/dos.err"
dos=$?

failed=0
fail() {
  echo "FAIL: $1"
  failed=1
}
[ "$dos" -eq "$native" ] || fail "exit code $dos, the built-in program's $native"
cmp -s "$work/dos.out" "$work/native.out" || fail "standard output differs"
# Without a terminal the version digits are on standard error, before the summary.
cmp -s "$work/dos.err" "$work/native.err" ||
  fail "standard error differs: $(diff "$work/native.err" "$work/dos.err" | head -5)"
if ! cmp -s "$work/dos.trace" "$work/native.trace"; then
  fail "the traffic differs; first differing lines (built-in < > DOS):"
  diff "$work/native.trace" "$work/dos.trace" | head -6
fi
if [ "$failed" -eq 0 ]; then
  echo "QUAVEX.COM and the built-in program: the same run ($*), exit code $dos"
else
  echo "in the scenario: $*"
fi
exit "$failed"
