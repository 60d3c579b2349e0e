#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The documentation says what the programs do: the README's run is a real run, byte for byte
# (the version digits on standard error, as without a terminal), and each manual page lists the
# options and exit statuses its program's --help lists, and renders without warnings.
#   docs_test.sh QUAVEX-SIM QUAVEX-DEMO
set -u
sim=$1
demo=$2
source_dir=$(dirname "$0")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/checks.sh"

# The README's block under "What a run prints": the program's lines, then the summary line.
awk '/^## What a run prints/ { section = 1; next }
  section && /^```/ { if (block) exit; block = 1; next }
  block' "$source_dir/README.md" >"$work/block"
[ "$(wc -l <"$work/block")" -ge 2 ] || fail "README: no run under \"What a run prints\""
digits=$(sed -n 's/^Quavex, version \([0-9A-F]*\)$/\1/p' "$work/block")
sed '$d; s/^\(Quavex, version \)[0-9A-F]*$/\1/; s/$/\r/' "$work/block" >"$work/expected.out"
{ echo "$digits"; tail -1 "$work/block"; } >"$work/expected.err"
setsid "$sim" </dev/null >"$work/run.out" 2>"$work/run.err"
cmp -s "$work/expected.out" "$work/run.out" ||
  fail "README's run differs from standard output: $(diff <(tr -d '\r' <"$work/expected.out") <(tr -d '\r' <"$work/run.out") | tr '\n' ' ')"
cmp -s "$work/expected.err" "$work/run.err" ||
  fail "README's run differs from standard error: $(diff "$work/expected.err" "$work/run.err" | tr '\n' ' ')"

# entries PAGE SECTION: the first line of each tagged paragraph in the section, as plain text.
entries() {
  awk -v section="$2" '/^\.SH / { inside = ($0 == ".SH " section); next }
    inside && /^\.TP/ { getline; print }' "$1" |
    sed -E 's/^\.B[IR]* //; s/ ".*//; s/\\-/-/g; s/^"//; s/"$//'
}
for program in "$sim" "$demo"; do
  name=$(basename "$program")
  page=$source_dir/docs/man/$name.1
  "$program" --help >"$work/help" || fail "$name --help: exit code $?"
  help_options=$(grep -oE -- '--[a-z][a-z0-9-]+' "$work/help" | sort -u)
  page_options=$(entries "$page" OPTIONS | grep -oE -- '^--[a-z][a-z0-9-]+' | sort -u)
  [ "$help_options" = "$page_options" ] ||
    fail "$name: options in --help and OPTIONS differ: $(diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]' | tr '\n' ' ')"
  help_codes=$(sed -n '/^Exit status:/,$ s/^ \([0-9][0-9+N]*\)  .*/\1/p' "$work/help")
  page_codes=$(entries "$page" "EXIT STATUS")
  [ -n "$help_codes" ] && [ "$help_codes" = "$page_codes" ] ||
    fail "$name: exit statuses in --help ($(echo $help_codes)) and EXIT STATUS ($(echo $page_codes)) differ"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name(1) renders with warnings: $warnings"
  fi
done

end_checks "the README's run is a real one; the manual pages list what --help lists"
