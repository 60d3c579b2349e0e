#!/bin/sh
# The protocol's timing diagram in the README is the current build's: drawn again from a run's
# Value Change Dump, it is the committed picture, byte for byte.
set -eu
sim=$1
source_dir=$(dirname "$0")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
setsid "$sim" --vcd "$work/run.vcd" </dev/null >/dev/null 2>&1
/usr/bin/python3 "$source_dir/docs/timing_diagram.py" "$work/run.vcd" "$work/protocol-timing.svg"
if ! cmp -s "$work/protocol-timing.svg" "$source_dir/docs/protocol-timing.svg"; then
  echo "docs/protocol-timing.svg is stale; draw it again with:"
  echo "  build/quavex-sim --vcd run.vcd </dev/null && docs/timing_diagram.py run.vcd docs/protocol-timing.svg"
  exit 1
fi
echo "the timing diagram is the current build's"
