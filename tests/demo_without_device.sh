#!/bin/sh
# quavex-demo on a PC with no Quavex: exactly the banner and the not-found line on standard
# output, exit code 0, whatever the arguments; with standard output full, exit code 2.
set -u
demo=$1
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
printf '\r\nKestrane Quavex Demonstration Program.\r\nFM synthesis, PCM playback and PCM recording on the parallel port.\r\nQuavex not detected!\r\n' >"$expected"
for args in "" "--help -x 378"; do
  # shellcheck disable=SC2086
  "$demo" $args </dev/null >"$actual"
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "exit code $code with arguments '$args'"
    exit 1
  fi
  if ! cmp "$expected" "$actual"; then
    od -c "$actual"
    exit 1
  fi
done
# A standard output that cannot take the lines is an error, not a success.
errors=$(mktemp)
"$demo" </dev/null >/dev/full 2>"$errors"
code=$?
if [ "$code" -ne 2 ] || [ "$(tail -1 "$errors")" != "quavex-demo: cannot write standard output: No space left on device" ]; then
  echo "standard output /dev/full: exit code $code, $(tail -1 "$errors")"
  rm -f "$errors"
  exit 1
fi
rm -f "$errors"
echo "banner and not-found line, exit code 0; a full standard output, exit code 2"
