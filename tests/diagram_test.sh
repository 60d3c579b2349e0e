#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A picture in the documentation is the current build's: drawn again from a run's Value Change
# Dump by its script, it is the committed picture, byte for byte.
#   diagram_test.sh QUAVEX-SIM SCRIPT PICTURE   (SCRIPT under scripts/, PICTURE under docs/)
set -eu
sim=$1
script=$2
picture=$3
source_dir=$(dirname "$0")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
setsid "$sim" --vcd "$work/run.vcd" </dev/null >/dev/null 2>&1
/usr/bin/python3 "$source_dir/scripts/$script" "$work/run.vcd" "$work/$picture"
if ! cmp -s "$work/$picture" "$source_dir/docs/$picture"; then
  echo "docs/$picture is stale; draw it again with:"
  echo "  build/quavex-sim --vcd build/run.vcd </dev/null && scripts/$script build/run.vcd docs/$picture"
  exit 1
fi
echo "docs/$picture is the current build's"
