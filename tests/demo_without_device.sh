#!/bin/sh
# quavex-demo on a PC with no Quavex: exactly the banner and the not-found line on standard
# output, exit code 0, whatever the arguments.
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
echo "banner and not-found line, exit code 0"
