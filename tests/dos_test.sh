#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# QUAVEX.COM in DOSBox, headless: DOSBox has no Quavex on its ports, so standard output
# (redirected to a file inside DOS) must hold exactly the banner and the not-found line, the
# return code must be 0, and DOSBox must end on its own. The program stays within 11.5 KiB.
set -u
com=$1
size=$(stat -c %s "$com")
if [ "$size" -gt 11776 ]; then
  echo "QUAVEX.COM is $size bytes, more than 11,776"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$com" "$work/QUAVEX.COM"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME="$work"
if ! timeout 120 dosbox -noconsole -c "mount c $work" -c "c:" -c "QUAVEX.COM > OUT.TXT" \
  -c "IF ERRORLEVEL 1 ECHO nonzero > CODE.TXT" -c "exit" >"$work/dosbox.log" 2>&1; then
  echo "DOSBox did not end on its own within 120 s"
  cat "$work/dosbox.log"
  exit 1
fi
printf '\r\nKestrane Quavex Demonstration Program.\r\nFM synthesis, PCM playback and PCM recording on the parallel port.\r\nQuavex not detected!\r\n' >"$work/expected"
if ! cmp "$work/expected" "$work/OUT.TXT"; then
  od -c "$work/OUT.TXT" | head -20
  exit 1
fi
# DOS creates the redirection's file even when the condition is false: look at what it holds.
if grep -q nonzero "$work/CODE.TXT" 2>/dev/null; then
  echo "QUAVEX.COM ended with a nonzero return code"
  exit 1
fi
echo "QUAVEX.COM in DOSBox: banner and not-found line, return code 0"
