#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Links the objects of the program core into one and fails if anything is left undefined: a
# call into the C or C++ library, or a helper the runtime would have to supply.
set -eu
archive=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ar x "$archive"
ld -r -o core.o ./*.o
undefined=$(nm -u core.o)
if [ -n "$undefined" ]; then
  echo "the program core needs symbols from outside:"
  echo "$undefined"
  exit 1
fi
echo "the program core needs nothing from outside"
